#pragma once
// The text, time and encoding utilities in one include.
#include "core/crypto_utils.h"
#include "core/format_wstring.h"
#include "core/json_utils.h"
#include "core/name_order.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
