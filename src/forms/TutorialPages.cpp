#include "forms/TutorialPages.h"

void TTutorialPages::Step1AtStart() {
  Help1 = false;
  Help2 = true;
  Help4 = false;
  Bottom = false;
}

void TTutorialPages::Step1ByStart() {
  Help1 = false;
  Help2 = true;
  Bottom = false;
}

void TTutorialPages::Step3() {
  Help4 = true;
}

void TTutorialPages::Intro() {
  Help1 = true;
  Help2 = false;
  Help4 = false;
  Bottom = true;
}

TTutorialPage TTutorialPages::Shown() const {
  if (Help1) return TTutorialPage::Intro;
  if (Help4) return TTutorialPage::Step3;
  if (Help2) return TTutorialPage::Step1;
  return TTutorialPage::None;
}
