/*
 * Builds the side window's pages from the Texts table and shows whichever ones the handlers' page
 * state asks for. The constructor creates the labels once; after that ApplyPages alone moves and
 * shows the panels from Pages(), then repaints them before it returns.
 */
#include "ui/Tutorial.h"

#include "forms/FormRules.h"

TfrmTutorial* frmTutorial = nullptr;

namespace {
void SetNavy(QLabel& label) {
  QPalette colors = label.palette();
  colors.setColor(QPalette::WindowText, Look::Navy);
  label.setPalette(colors);
}
}  // namespace

TfrmTutorial::TfrmTutorial() : QWidget(nullptr, Qt::Tool) {
  using namespace Forms::Tutorial;
  setWindowTitle(QString::fromLatin1(Caption));
  // Qt quits when the last window with this attribute closes; without it, a tutorial still open
  // does not keep the program running.
  setAttribute(Qt::WA_QuitOnClose, false);
  setFixedSize(ClientWidth, ClientHeight);
  Panel1.setGeometry(rect());

  for (const TPageText& text : Texts) {
    // Intro texts go to Help1Pnl and Step1 texts to Help2Pnl; a text with another page value lands
    // on Help4Pnl.
    QWidget& page = text.Page == TPageName::Intro   ? Help1Pnl
                    : text.Page == TPageName::Step1 ? Help2Pnl
                                                    : Help4Pnl;
    // A text of a page: lines centred and word-wrapped, navy.
    auto* label = new QLabel(QString::fromLatin1(text.Text), &page);  // owned by the page
    label->setObjectName(QString::fromLatin1(text.Name));
    label->setGeometry(text.Left, text.Top, TextWidth, text.Height);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setFont(Look::Font(text.Heading ? HeadingFont : TextFont));
    SetNavy(*label);
  }

  Label2.setGeometry(ToQRect(StartLabel.Place));
  Label2.setFont(Look::Font(StartLabel.Font));
  SetNavy(Label2);
  Label2.OnClick = [this] { Label2Click(); };
  SetAccessibleText(Label2, StartLabelAccess);

  ApplyPages();
}

// All three pages get the same area, which depends on whether the strip is shown, so it is set
// again at each switch.
void TfrmTutorial::ApplyPages() {
  for (TBevelPanel* page : {&Help2Pnl, &Help4Pnl, &Help1Pnl}) {
    page->setGeometry(ToQRect(Forms::TutorialPageArea(Pages().Bottom)));
  }
  PnlBottom.setGeometry(ToQRect(Forms::TutorialStripArea()));
  Help2Pnl.setVisible(Pages().Help2);
  Help4Pnl.setVisible(Pages().Help4);
  Help1Pnl.setVisible(Pages().Help1);
  PnlBottom.setVisible(Pages().Bottom);
  RepaintNow();
}

void TfrmTutorial::RepaintNow() {
  // A repaint of the window alone would leave out its panels: they cover it and draw themselves.
  for (QWidget* part :
       std::initializer_list<QWidget*>{&Panel1, &Help2Pnl, &Help4Pnl, &Help1Pnl, &PnlBottom}) {
    part->repaint();
  }
}
