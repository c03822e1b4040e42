#pragma once
// The rule every new login password must meet.
#include <string>

// Empty when the password passes, else the message that says why not. The length is counted in
// UTF-16 units (8 to 20); then the characters in order: letters and digits pass, as do the
// specials !@#$%^&*?()_-=+[]{};:'"|\,. and the first other character is named; last a letter
// and a digit must both be present.
std::wstring checkPasswordRule(const std::wstring& password);
