// clang-format off
#include "app/win32/win32_accessibility.h"
// After windows.h, which they build on.
#include <oleacc.h>
// clang-format on

#include <iterator>
#include <string>

#include "app/app_texts.h"
#include "app/control_ids.h"
#include "app/text_catalog.h"
#include "app/window_rules.h"
#include "platform/wide_text.h"

namespace kiv {

namespace {

enum class Kind {
  Field,  // named by its label, its text the value
  Spare,  // the always empty field: out of view while empty
  Group,  // named by its trimmed title
  List,   // named by PortListName
};

struct Named {
  Kind kind;
  int label;  // Field: the label's id
};

std::wstring TextOf(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
  return text;
}

std::wstring NameOfLabel(const std::wstring& text) {
  return WideFromUtf8(NameFromLabel(Utf8FromWide(text)));
}

bool IsSelf(const VARIANT& child) {
  return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

HRESULT Text(const std::wstring& text, BSTR* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = text.empty() ? nullptr : SysAllocString(text.c_str());
  if (text.empty()) return S_FALSE;
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The system's object for the control, with the name, value, role and state of a Named.
class NamedAccessible final : public IAccessible {
 public:
  NamedAccessible(HWND control, const Named& named) : control_(control), named_(named) {
    CreateStdAccessibleObject(control, OBJID_CLIENT, __uuidof(IAccessible),
                              reinterpret_cast<void**>(&standard_));
  }
  ~NamedAccessible() {
    if (standard_ != nullptr) standard_->Release();
  }
  NamedAccessible(const NamedAccessible&) = delete;
  NamedAccessible& operator=(const NamedAccessible&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    // The children (a list's rows) and the window come from the system's object.
    if (standard_ != nullptr && (iid == __uuidof(IEnumVARIANT) || iid == __uuidof(IOleWindow)))
      return standard_->QueryInterface(iid, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IDispatch: as the system's object answers.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return standard_ != nullptr ? standard_->GetTypeInfoCount(count) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
    return standard_ != nullptr ? standard_->GetTypeInfo(index, locale, info) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override {
    return standard_ != nullptr ? standard_->GetIDsOfNames(iid, names, count, locale, ids)
                                : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argument) override {
    return standard_ != nullptr
               ? standard_->Invoke(id, iid, locale, flags, params, result, exception, argument)
               : E_NOTIMPL;
  }

  // IAccessible: the control's own properties.
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (!IsSelf(child)) return Standard(&IAccessible::get_accName, child, name);
    switch (named_.kind) {
      case Kind::Field:
        return Text(NameOfLabel(TextOf(GetDlgItem(GetParent(control_), named_.label))), name);
      case Kind::Group:
        return Text(NameOfLabel(TextOf(control_)), name);
      case Kind::List:
        return Text(WideFromUtf8(ShownTexts().Translate(PortListName)), name);
      case Kind::Spare:
        break;
    }
    return Standard(&IAccessible::get_accName, child, name);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    if (IsSelf(child) && named_.kind == Kind::Field) return Text(TextOf(control_), value);
    return Standard(&IAccessible::get_accValue, child, value);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (IsSelf(child) && role != nullptr &&
        (named_.kind == Kind::Field || named_.kind == Kind::Group)) {
      role->vt = VT_I4;
      role->lVal = named_.kind == Kind::Field ? ROLE_SYSTEM_STATICTEXT : ROLE_SYSTEM_GROUPING;
      return S_OK;
    }
    return Standard(&IAccessible::get_accRole, child, role);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    const HRESULT result = Standard(&IAccessible::get_accState, child, state);
    if (!IsSelf(child) || state == nullptr || FAILED(result)) return result;
    if (state->vt != VT_I4) {
      state->vt = VT_I4;
      state->lVal = 0;
    }
    if (named_.kind == Kind::Field) state->lVal |= STATE_SYSTEM_READONLY;
    if (named_.kind == Kind::Spare && GetWindowTextLengthW(control_) == 0)
      state->lVal |= STATE_SYSTEM_INVISIBLE;
    return S_OK;
  }

  // IAccessible: as the system's object answers.
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    return standard_ != nullptr ? standard_->get_accParent(parent) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    return standard_ != nullptr ? standard_->get_accChildCount(count) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    return standard_ != nullptr ? standard_->get_accChild(child, out) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return Standard(&IAccessible::get_accDescription, child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override {
    return Standard(&IAccessible::get_accHelp, child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    return standard_ != nullptr ? standard_->get_accHelpTopic(file, child, topic) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override {
    return Standard(&IAccessible::get_accKeyboardShortcut, child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
    return standard_ != nullptr ? standard_->get_accFocus(child) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    return standard_ != nullptr ? standard_->get_accSelection(children) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* text) override {
    return Standard(&IAccessible::get_accDefaultAction, child, text);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
    return standard_ != nullptr ? standard_->accSelect(flags, child) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                        VARIANT child) override {
    return standard_ != nullptr ? standard_->accLocation(left, top, width, height, child)
                                : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    return standard_ != nullptr ? standard_->accNavigate(direction, start, end) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override {
    return standard_ != nullptr ? standard_->accHitTest(x, y, child) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    return standard_ != nullptr ? standard_->accDoDefaultAction(child) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
    return standard_ != nullptr ? standard_->put_accName(child, name) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return standard_ != nullptr ? standard_->put_accValue(child, value) : E_NOTIMPL;
  }

 private:
  template <class Out>
  HRESULT Standard(HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, Out*), VARIANT child,
                   Out* out) {
    return standard_ != nullptr ? (standard_->*get)(child, out) : E_NOTIMPL;
  }

  LONG refs_ = 1;
  HWND control_;
  Named named_;
  IAccessible* standard_ = nullptr;
};

LRESULT CALLBACK NamedProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                           DWORD_PTR data) {
  if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT) {
    auto* object = new NamedAccessible(control, *reinterpret_cast<const Named*>(data));
    const LRESULT result = LresultFromObject(__uuidof(IAccessible), wParam, object);
    object->Release();
    return result;
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(control, NamedProc, 0);
  return DefSubclassProc(control, message, wParam, lParam);
}

void Name(HWND control, const Named& named) {
  if (control != nullptr)
    SetWindowSubclass(control, NamedProc, 0, reinterpret_cast<DWORD_PTR>(&named));
}

constexpr Named Fields[] = {{Kind::Field, FieldLabels[0].label},
                            {Kind::Field, FieldLabels[1].label}};
static_assert(std::size(Fields) == std::size(FieldLabels));
constexpr Named Spare{Kind::Spare, 0};
constexpr Named Group{Kind::Group, 0};
constexpr Named List{Kind::List, 0};

}  // namespace

AccessibilityApartment::AccessibilityApartment()
    : entered_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

AccessibilityApartment::~AccessibilityApartment() {
  if (entered_) CoUninitialize();
}

void NameMainWindowControls(HWND window) {
  for (std::size_t i = 0; i < std::size(FieldLabels); ++i)
    Name(GetDlgItem(window, FieldLabels[i].field), Fields[i]);
  Name(GetDlgItem(window, SpareField), Spare);
  Name(GetDlgItem(window, TimerGroup), Group);
}

void NamePortList(HWND list) {
  Name(list, List);
}

void FieldValueChanged(HWND field) {
  NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, field, OBJID_CLIENT, CHILDID_SELF);
}

}  // namespace kiv
