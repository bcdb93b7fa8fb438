/*
 * Shows the jumper instructions and blocks in exec() until the window closes. The button and Enter
 * both go through SpeedButton1Click; ShowModal drops the dialog's result, so callers cannot tell
 * how it was closed.
 */
#include "ui/UnitImgs.h"

TfrmImgs* frmImgs = nullptr;

TfrmImgs::TfrmImgs() : TToolDialog(false) {
  using namespace Forms::Jumpers;
  setWindowTitle(QString::fromLatin1(Caption));
  setFixedSize(ClientWidth, ClientHeight);
  setAutoFillBackground(true);
  QPalette colors = palette();
  colors.setColor(QPalette::Window, Look::White);
  setPalette(colors);

  TStaticText* const texts[] = {&StaticText2, &StaticText1, &StaticText3, &StaticText4, &StaticText5};
  static_assert(std::size(texts) == std::size(Steps));
  for (size_t i = 0; i < std::size(texts); ++i) {
    const Forms::TRect& place = Steps[i].Place;
    texts[i]->setGeometry(place.Left, place.Top, place.Width, place.Height);
    texts[i]->setFont(Look::Font(Steps[i].Font));
  }
  const Forms::TRect& button = Button.Place;
  SpeedButton1.setGeometry(button.Left, button.Top, button.Width, button.Height);
  SpeedButton1.OnClick = [this] { SpeedButton1Click(); };
  SetAccessibleText(Image1, Image1Access);
  SetAccessibleText(Image2, Image2Access);
}

void TfrmImgs::ShowModal() {
  exec();
}

void TfrmImgs::SpeedButton1Click() {
  accept();
}

void TfrmImgs::FormKeyPress(QChar key) {
  if (key == QLatin1Char('\r')) SpeedButton1Click();
}
