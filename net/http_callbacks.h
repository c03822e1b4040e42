#pragma once
// The callbacks every request takes. An empty callback is never called.
#include <filesystem>
#include <functional>
#include <string>

#include <json/json.h>

// The whole parsed reply, envelope included.
using HttpSuccessCallback = std::function<void(const Json::Value&)>;
// The server's code and message, or a code and message of the client.
using HttpFailureCallback = std::function<void(int, const std::wstring&)>;
// The libcurl result code of a failed transfer.
using HttpTransportErrorCallback = std::function<void(int)>;
// The download percentage.
using HttpProgressCallback = std::function<void(int)>;
// The file a download wrote.
using HttpFileCallback = std::function<void(const std::filesystem::path&)>;
