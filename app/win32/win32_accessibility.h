// What a screen reader finds in the Win32 windows (MSAA): each clock field named by its label
// with the time as its value, the group box by its title without the spaces around it, the
// "Port Select" list by its name, and the always empty field out of view while it is empty.
// These controls answer WM_GETOBJECT with the system's own object for them
// (CreateStdAccessibleObject) wrapped, so that only those properties are their own; Wine's
// oleacc leaves the annotation calls (IAccPropServices) unimplemented, and this works on both.
#pragma once

#include "app/win32/win32_api.h"

namespace kiv {

// The user-interface thread's COM apartment while it lives: screen readers get the controls'
// objects through COM. Without one the windows run all the same.
class AccessibilityApartment {
 public:
  AccessibilityApartment();
  ~AccessibilityApartment();
  AccessibilityApartment(const AccessibilityApartment&) = delete;
  AccessibilityApartment& operator=(const AccessibilityApartment&) = delete;

 private:
  bool entered_;
};

// The main window's fields 1023, 1024 and 1025 and its group box.
void NameMainWindowControls(HWND window);
// The "Port Select" list, named by the catalog text PortListName.
void NamePortList(HWND list);
// After a field's text changed: its value did.
void FieldValueChanged(HWND field);

}  // namespace kiv
