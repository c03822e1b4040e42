#pragma once
// The batch application pages: the start, stop and uninstall actions of the application menu
// open a service page with the pad codes of the ticked devices. Volcano-hosted devices (the
// "H devices" of the texts) cannot take part; the user may go on without them, which unticks
// them. Windowless steps over the device tables; the caller holds their lock.
#include <string>
#include <vector>

struct DeviceTables;

namespace batch_pages {

enum class AppAction { kStart, kStop, kUninstall };

struct AppActionText {
  const char* telemetryId;  // "" when the action reports nothing
  const char* pathPrefix;   // the page path; the pad codes follow it
  const wchar_t* title;     // of the web window
  const wchar_t* question;  // asked when H devices are ticked
  const wchar_t* yes;       // the question's go-on button
};
const AppActionText& appActionText(AppAction action);

struct AppSelection {
  std::vector<std::string> padCodes;  // in shown order
  bool hasHDevice = false;
};

bool isHDevice(const std::string& supplierType);

// The ticked devices among the shown ones.
AppSelection collectAppSelection(const DeviceTables& tables, const std::vector<int>& shownIds);

// Unticks every ticked H device and gives the pad codes of the ticked devices left.
std::vector<std::string> untickHDevices(DeviceTables& tables, const std::vector<int>& shownIds);

// The page path of the action: its prefix and the pad codes as compact JSON text
// (["A","B"]), percent-encoded since pad codes come from the server.
std::string appPagePath(AppAction action, const std::vector<std::string>& padCodes);

}  // namespace batch_pages
