#pragma once
// The object storage's check of a request's header signature, computed by the service itself
// from what arrived: the string to sign and the signature the secret gives it.
#include <string>

#include <httplib.h>

namespace service {

// VERB, Content-MD5, Content-Type and Date lines, the "x-oss-" headers (lower-cased names in
// order, values trimmed, one "name:value" line each) and the resource "/bucket/key".
std::string storageStringToSign(const std::string& verb, const httplib::Headers& headers,
                                const std::string& resource);
// Base64 of HMAC-SHA1 under the secret.
std::string storageSignature(const std::string& secret, const std::string& stringToSign);

}  // namespace service
