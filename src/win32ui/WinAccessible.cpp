/*
 * Answers WM_GETOBJECT for a self-painted control with a COM object wrapped around the system's
 * standard one. A call about the control itself is answered from the shared facts where they say
 * something; other children, unset facts and a window that is gone fall through to the standard
 * object. The facts are read at each call, so an object handed out earlier gives current answers,
 * and it may outlive the control, whose destructor empties them. A change of value is announced
 * separately, upon which a screen reader can ask again.
 */
#include "win32ui/WinAccessible.h"

#include <oleacc.h>

#include <atomic>

namespace Win32Ui {

namespace {

// Converts from the system's ANSI code page in two passes, the first only counting: "Alt+I" gives
// 5, and SysAllocStringLen adds room for the terminator. Empty text gives an empty string, not
// null, so null means that the allocation failed.
BSTR ToBstr(const std::string& text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(length));
  if (result != nullptr && length > 0) {
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result, length);
  }
  return result;
}

// The interface's id as the header declares it: oleacc's import library gives IID_IAccessible as a
// symbol of the DLL's, which a statically linked program does not read as data.
const IID IAccessibleId = __uuidof(IAccessible);

// MSAA passes either CHILDID_SELF for the object itself or the id of a part of it; the facts
// describe only the former.
bool IsSelf(const VARIANT& child) {
  return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// One control's object: what the facts give, the standard object for the rest. COM objects live as
// long as their references: made with new, deleted by the last Release.
class TAccessible final : public IAccessible {
 public:
  // Takes over the caller's reference to standard, which the destructor releases.
  TAccessible(HWND window, IAccessible* standard, std::shared_ptr<TAccessibleFacts> facts)
      : m_window(window), m_standard(standard), m_facts(std::move(facts)) {}

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    // One pointer serves all three interfaces, as IAccessible derives from IDispatch and that from
    // IUnknown. The reference added here is the caller's to release.
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IDispatch)) ||
        IsEqualIID(iid, IAccessibleId)) {
      *object = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local, as the members must not be touched after the delete. The atomic decrement
    // lets only one thread see zero.
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
  }

  // IDispatch: screen readers call the methods themselves.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible: the control itself from the facts, anything else from the standard object.
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    return m_standard->get_accParent(parent);
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    return m_standard->get_accChildCount(count);
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
    return m_standard->get_accChild(child, object);
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (!IsSelf(child) || !Alive()) return m_standard->get_accName(child, name);
    // A control that has gone away has emptied its facts, so Name must be tested at each call.
    if (m_facts->Name) return Text(m_facts->Name(), name);
    // The window's text, on every system alike.
    std::string text(static_cast<size_t>(GetWindowTextLengthA(m_window)) + 1, '\0');
    // The buffer has one character more for the terminator, which the returned count leaves out:
    // for "Start" it holds 6 and is cut to 5. The length asked for beforehand may also be larger
    // than the text.
    text.resize(static_cast<size_t>(GetWindowTextA(m_window, text.data(), static_cast<int>(text.size()))));
    if (text.empty()) {
      // MSAA's answer for "no name" is S_FALSE with a null string.
      if (name != nullptr) *name = nullptr;
      return S_FALSE;
    }
    return Text(text, name);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    if (!IsSelf(child) || !Alive() || !m_facts->Value) return m_standard->get_accValue(child, value);
    return Text(m_facts->Value(), value);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
    if (!IsSelf(child) || !Alive() || m_facts->Description.empty()) {
      return m_standard->get_accDescription(child, description);
    }
    return Text(m_facts->Description, description);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    // Role 0 means unset and leaves the standard object's role.
    if (!IsSelf(child) || !Alive() || m_facts->Role == 0) return m_standard->get_accRole(child, role);
    if (role == nullptr) return E_POINTER;
    VariantInit(role);
    role->vt = VT_I4;
    role->lVal = m_facts->Role;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    // The standard object knows whether the window is focused, hidden or disabled; the role only
    // adds bits to that, so it must be asked first.
    const HRESULT result = m_standard->get_accState(child, state);
    if (FAILED(result) || !IsSelf(child) || !Alive() || state == nullptr || state->vt != VT_I4) return result;
    switch (m_facts->Role) {
      case ROLE_SYSTEM_LINK:
        state->lVal |= STATE_SYSTEM_LINKED;
        break;
      case ROLE_SYSTEM_STATICTEXT:
      case ROLE_SYSTEM_STATUSBAR:
      case ROLE_SYSTEM_PROGRESSBAR:
        state->lVal |= STATE_SYSTEM_READONLY;
        break;
      // Buttons and pictures, among others, keep the standard state as it is.
      default:
        break;
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
    return m_standard->get_accHelp(child, help);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    return m_standard->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
    if (!IsSelf(child) || !Alive() || m_facts->KeyboardShortcut.empty()) {
      return m_standard->get_accKeyboardShortcut(child, shortcut);
    }
    return Text(m_facts->KeyboardShortcut, shortcut);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return m_standard->get_accFocus(child); }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    return m_standard->get_accSelection(children);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    if (!IsSelf(child) || !Alive() || !m_facts->Clickable)
      return m_standard->get_accDefaultAction(child, action);
    // Only names the action; accDoDefaultAction carries it out under the same conditions, so the
    // two tests must stay alike.
    return Text(m_facts->Role == ROLE_SYSTEM_LINK ? "Jump" : "Press", action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
    return m_standard->accSelect(flags, child);
  }
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                        VARIANT child) override {
    return m_standard->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    return m_standard->accNavigate(direction, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override {
    return m_standard->accHitTest(left, top, child);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    // The BM_CLICK runs the control's OnClick when its thread gets to the message. S_OK therefore
    // says that the click was queued, not that it has been carried out.
    if (!IsSelf(child) || !Alive() || !m_facts->Clickable) return m_standard->accDoDefaultAction(child);
    // Posted: the click may open a modal window or start an upgrade, which the screen reader's
    // request must not wait for.
    return PostMessageA(m_window, BM_CLICK, 0, 0) ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  // Private, so that only Release can delete the object, never an outside delete or the end of a
  // scope.
  ~TAccessible() { m_standard->Release(); }

  bool Alive() const { return IsWindow(m_window) != FALSE; }
  // The string passes to the caller, who frees it with SysFreeString.
  static HRESULT Text(const std::string& text, BSTR* result) {
    if (result == nullptr) return E_POINTER;
    *result = ToBstr(text);
    return *result != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  // Starts at one, the creator's own reference, which AnswerGetObject gives back.
  std::atomic<ULONG> m_references{1};
  HWND m_window;
  IAccessible* m_standard;
  // Shared with the control: emptying the facts there is seen here, while the memory stays valid
  // for as long as this object lives.
  std::shared_ptr<TAccessibleFacts> m_facts;
};

}  // namespace

// Without a value the caller goes on to the default procedure. OBJID_CLIENT is -4: an LPARAM of
// 0xFFFFFFFC and one of 0xFFFFFFFFFFFFFFFC both become -4 as a LONG and match.
std::optional<LRESULT> AnswerGetObject(HWND window, WPARAM wParam, LPARAM lParam,
                                       const std::shared_ptr<TAccessibleFacts>& facts) {
  // The object id is a DWORD, sign-extended or not in the LPARAM.
  if (facts == nullptr || static_cast<LONG>(lParam) != static_cast<LONG>(OBJID_CLIENT)) return std::nullopt;
  IAccessible* standard = nullptr;
  if (FAILED(CreateStdAccessibleObject(window, OBJID_CLIENT, IAccessibleId,
                                       reinterpret_cast<void**>(&standard)))) {
    return std::nullopt;
  }
  auto* accessible = new TAccessible(window, standard, facts);  // its own references own it
  // Takes references of its own for the screen reader, so the Release below drops just the
  // creator's. If it fails, that Release is the last one and deletes the object, and with it the
  // standard one.
  const LRESULT result = LresultFromObject(IAccessibleId, wParam, accessible);
  accessible->Release();
  return result;
}

// Call it after the new value is in place, as a listener may ask for it at once. The ids name the
// same object that AnswerGetObject answers for.
void TellValueChanged(HWND window) {
  NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, window, OBJID_CLIENT, CHILDID_SELF);
}

}  // namespace Win32Ui
