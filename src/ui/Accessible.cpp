#include "ui/Accessible.h"

#include <QAccessibleWidget>
#include <QPointer>

#include "ui/Controls.h"
#include "ui/GaugeWidget.h"

namespace {

// A control that reacts to clicks: its press action runs the click once the screen reader's request
// has returned (a click may open a modal window or run a whole upgrade, which the request must not
// wait for); its access key is the action's key binding and the control's accelerator.
template <class TControl>
class TClickableAccessible : public QAccessibleWidget {
 public:
  TClickableAccessible(TControl* control, QAccessible::Role role) : QAccessibleWidget(control, role) {}

  QStringList actionNames() const override {
    return Control()->OnClick ? QStringList{pressAction()} : QStringList{};
  }
  void doAction(const QString& action) override {
    if (action != pressAction()) return;
    QPointer<TControl> control = Control();
    QMetaObject::invokeMethod(
        control,
        [control] {
          if (control && control->OnClick) control->OnClick();
        },
        Qt::QueuedConnection);
  }
  QStringList keyBindingsForAction(const QString& action) const override {
    const QString key = AccessKeyText();
    return action == pressAction() && !key.isEmpty() ? QStringList{key} : QStringList{};
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Accelerator) return AccessKeyText();
    return QAccessibleWidget::text(kind);
  }

 protected:
  TControl* Control() const { return static_cast<TControl*>(widget()); }
  virtual std::optional<Forms::TAccessKey> Key() const = 0;

 private:
  QString AccessKeyText() const {
    const auto key = Key();
    return key && Control()->OnClick ? AccessKeySequence(*key).toString(QKeySequence::PortableText)
                                     : QString();
  }
};

// "Info...", "Tutorial...", "Start...": links named by their text; "Com:", which does nothing, text.
class TClickLabelAccessible final : public TClickableAccessible<TClickLabel> {
 public:
  explicit TClickLabelAccessible(TClickLabel* label) : TClickableAccessible(label, QAccessible::Link) {}
  QAccessible::Role role() const override {
    return Control()->OnClick ? QAccessible::Link : QAccessible::StaticText;
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.linked = role() == QAccessible::Link;
    return state;
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name && Control()->accessibleName().isEmpty()) return Control()->text();
    return TClickableAccessible::text(kind);
  }

 protected:
  std::optional<Forms::TAccessKey> Key() const override { return Control()->AccessKey(); }
};

// The start arrow, a button by its accessible name; the other pictures, graphics by theirs; a
// picture with neither a click nor a name only decorates and is left out (invisible).
class TPictureAccessible final : public TClickableAccessible<TPictureView> {
 public:
  explicit TPictureAccessible(TPictureView* picture) : TClickableAccessible(picture, QAccessible::Graphic) {}
  QAccessible::Role role() const override {
    return Control()->OnClick ? QAccessible::Button : QAccessible::Graphic;
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    if (!Control()->OnClick && Control()->accessibleName().isEmpty()) state.invisible = true;
    return state;
  }

 protected:
  std::optional<Forms::TAccessKey> Key() const override { return Control()->AccessKey; }
};

// Static text and the status line: the text is the name.
class TStaticTextAccessible final : public QAccessibleWidget {
 public:
  explicit TStaticTextAccessible(TStaticText* text) : QAccessibleWidget(text, QAccessible::StaticText) {}
  QAccessible::Role role() const override { return Text()->AccessibleRole; }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name && Text()->accessibleName().isEmpty()) return Text()->Text();
    return QAccessibleWidget::text(kind);
  }

 private:
  TStaticText* Text() const { return static_cast<TStaticText*>(widget()); }
};

// The gauge: a progress bar from 0 to 100, its value the whole percentage it shows.
class TGaugeAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit TGaugeAccessible(TGaugeWidget* gauge) : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return QString::number(Gauge()->PercentDone()) + QLatin1Char('%');
    return QAccessibleWidget::text(kind);
  }
  QVariant currentValue() const override { return Gauge()->PercentDone(); }
  void setCurrentValue(const QVariant&) override {}  // shows progress; nobody sets it
  QVariant maximumValue() const override { return 100; }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }

 private:
  TGaugeWidget* Gauge() const { return static_cast<TGaugeWidget*>(widget()); }
};

// Qt asks for each class of an object's meta-object chain, most derived first: the control kinds
// are QObjects of their own (Q_OBJECT), so that they come before Qt's QLabel and QWidget.
// Qt takes ownership of the interface it is given.
QAccessibleInterface* AccessibleFactory(const QString&, QObject* object) {
  if (auto* label = qobject_cast<TClickLabel*>(object)) return new TClickLabelAccessible(label);
  if (auto* picture = qobject_cast<TPictureView*>(object)) return new TPictureAccessible(picture);
  if (auto* text = qobject_cast<TStaticText*>(object)) return new TStaticTextAccessible(text);
  if (auto* gauge = qobject_cast<TGaugeWidget*>(object)) return new TGaugeAccessible(gauge);
  return nullptr;
}

}  // namespace

void InstallAccessibleInterfaces() {
  static const bool installed = [] {
    QAccessible::installFactory(&AccessibleFactory);
    return true;
  }();
  (void)installed;
}
