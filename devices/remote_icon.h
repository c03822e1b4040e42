#pragma once
// A small picture at a server address shown as a control's background, kept in the cache folder
// under the MD5 of its address so that every card and row of the same system shares one file.
// Stands in for the remote image control until that control exists. UI thread.
#include <string>

class HttpManager;
namespace ui {
class Control;
}

// An empty address clears the picture; a cached file shows at once, otherwise after its download
// (dropped when the control is gone by then, or shows another address meanwhile).
void loadRemoteIcon(HttpManager& http, ui::Control* control, const std::string& url);
