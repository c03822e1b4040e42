#pragma once
// What the phone windows share of their geometry settings: the remembered placement in
// "config.ini" of the data folder, the configured video size, and which windows are phone
// windows for the cascade.
#include <string>
#include <utility>

// The value of key in the device's section of "config.ini"; empty when missing.
std::wstring readPhoneWindowConfig(const std::string& padCode, const wchar_t* key);
void writePhoneWindowConfig(const std::string& padCode, const wchar_t* key, const std::wstring& value);
int parseConfigDecimal(const std::wstring& text);
// Short and long side by "window_size": 0 the smallest preset, 1 320 x 568, 2 (and anything
// outside 0..3) 480 x 853, 3 "window_custom_width" (160..999) with its long side.
std::pair<int, int> configuredVideoSize(std::pair<int, int> smallest);
bool isPhoneWindowClassName(const std::wstring& name);
