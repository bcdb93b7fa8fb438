#include "ui/UnitImgs.h"

TfrmImgs* frmImgs = nullptr;

TfrmImgs::TfrmImgs() : TToolDialog(false) {
  setWindowTitle(QStringLiteral("UZE Unit Firmware Upgrade 2.04"));
  setFixedSize(806, 454);
  setAutoFillBackground(true);
  QPalette colors = palette();
  colors.setColor(QPalette::Window, Look::White);
  setPalette(colors);

  Image1.move(428, 0);
  Image2.move(0, 104);
  StaticText2.setGeometry(84, 4, 119, 20);
  StaticText2.setFont(Look::Arial(13, true));
  const struct {
    TStaticText& Text;
    int Top, Width;
  } steps[] = {
      {StaticText1, 24, 111}, {StaticText3, 44, 197}, {StaticText4, 64, 123}, {StaticText5, 84, 255}};
  for (const auto& step : steps) {
    step.Text.setGeometry(84, step.Top, step.Width, 20);
    step.Text.setFont(Look::Arial(13));
  }
  SpeedButton1.setGeometry(350, 416, 105, 33);
  SpeedButton1.OnClick = [this] { SpeedButton1Click(); };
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
