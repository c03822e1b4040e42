#pragma once
// libqrencode, opened by the first caller (see platform/base/shared_library.h): only the login
// window's QR code needs it, once the server has sent the code's text, yet linked it was loaded
// and searched at every start. Members drop the "QRcode_" of their names.
#include <qrencode.h>

// Every call the program makes, as member and symbol.
#define KAVO_QRENCODE_FUNCTIONS(X)     \
  X(encodeString, QRcode_encodeString) \
  X(free, QRcode_free)

namespace kavo_qrencode {

struct QrencodeFunctions {
#define KAVO_QRENCODE_POINTER(member, symbol) decltype(&::symbol) member = nullptr;
  KAVO_QRENCODE_FUNCTIONS(KAVO_QRENCODE_POINTER)
#undef KAVO_QRENCODE_POINTER
};

// libqrencode's calls, opened the first time; nullptr when it cannot be opened here, which is
// logged once. Any thread.
const QrencodeFunctions* Qrencode();

}  // namespace kavo_qrencode
