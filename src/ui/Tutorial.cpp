#include "ui/Tutorial.h"

#include "ui/Main.h"

TfrmTutorial* frmTutorial = nullptr;

namespace {
constexpr int Interior = 8;  // the navy frame around the pages
constexpr int InteriorWidth = 196;
constexpr int InteriorHeight = 275;
constexpr int StripHeight = 30;
constexpr int TextWidth = 189;

// A text of a page: lines centred and word-wrapped, navy Arial 13 px.
void AddText(QWidget& page, const char* name, int left, int top, int height, const char* text,
             bool heading = false) {
  auto* label = new QLabel(QString::fromLatin1(text), &page);  // owned by the page
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(left, top, TextWidth, height);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setFont(Look::Arial(13, heading));
  QPalette colors = label->palette();
  colors.setColor(QPalette::WindowText, Look::Navy);
  label->setPalette(colors);
}
}  // namespace

TfrmTutorial::TfrmTutorial() : QWidget(nullptr, Qt::Tool) {
  setWindowTitle(QStringLiteral("Tutorial"));
  setAttribute(Qt::WA_QuitOnClose, false);
  setFixedSize(212, 291);
  Panel1.setGeometry(rect());

  AddText(
      Help1Pnl, "Help1_1Lbl", 3, 34, 112,
      "This software has been expressly developed to perform firmware upgrade on UZE Unit series panels.");
  AddText(Help1Pnl, "Help1_2Lbl", 3, 158, 53, "This tutorial will guide you trough the upgrade pocess.");

  AddText(Help2Pnl, "Help2_1Lbl", 3, 0, 17, "STEP 1", true);
  AddText(Help2Pnl, "Help2_3Lbl", 3, 28, 57,
          "Power on the panel with a full charged battery to avoid power loss during the upgrade process.");
  AddText(Help2Pnl, "Help2_2Lbl", 3, 88, 49,
          "Connect serial cable to the DB9 connector on panel motherboard.");
  AddText(
      Help2Pnl, "Label6", -1, 140, 81,
      "Before starting the upgrade, save current panel configuration using UZE Unit software contained in "
      "Corvane Vivavuva Suite.");
  AddText(Help2Pnl, "Help2_4Lbl", 3, 236, 33, "Click on yellow arrow to start (or press Enter)");

  AddText(Help4Pnl, "Label3", 3, 0, 17, "STEP 3", true);
  AddText(Help4Pnl, "Label4", 3, 76, 49, "Wait for the software to complete update operations.");
  AddText(Help4Pnl, "Label5", 3, 136, 33, "Do not disconnect or power off the panel during this process!");

  Label2.setGeometry(67, 4, 59, 22);
  Label2.setFont(Look::Arial(19, true));
  QPalette colors = Label2.palette();
  colors.setColor(QPalette::WindowText, Look::Navy);
  Label2.setPalette(colors);
  Label2.OnClick = [this] { Label2Click(); };

  ApplyPages();
}

void TfrmTutorial::ApplyPages() {
  const int pageHeight = InteriorHeight - (m_pages.Bottom ? StripHeight : 0);
  for (TBevelPanel* page : {&Help2Pnl, &Help4Pnl, &Help1Pnl}) {
    page->setGeometry(Interior, Interior, InteriorWidth, pageHeight);
  }
  PnlBottom.setGeometry(Interior, Interior + InteriorHeight - StripHeight, InteriorWidth, StripHeight);
  Help2Pnl.setVisible(m_pages.Help2);
  Help4Pnl.setVisible(m_pages.Help4);
  Help1Pnl.setVisible(m_pages.Help1);
  PnlBottom.setVisible(m_pages.Bottom);
  RepaintNow();
}

void TfrmTutorial::RepaintNow() {
  // A repaint of the window alone would leave out its panels: they cover it and draw themselves.
  for (QWidget* part :
       std::initializer_list<QWidget*>{&Panel1, &Help2Pnl, &Help4Pnl, &Help1Pnl, &PnlBottom}) {
    part->repaint();
  }
}

void TfrmTutorial::ShowStep1AtStart() {
  m_pages.Step1AtStart();
  ApplyPages();
}

void TfrmTutorial::ShowStep1ByStart() {
  m_pages.Step1ByStart();
  ApplyPages();
}

void TfrmTutorial::ShowStep3() {
  m_pages.Step3();
  ApplyPages();
}

void TfrmTutorial::ShowIntro() {
  m_pages.Intro();
  ApplyPages();
}

void TfrmTutorial::Label2Click() {
  ShowStep1ByStart();
  if (Form1) Form1->FocusWindow();
}
