// kavo-service [--port N] [--link-port N] [--host ADDR] [--fixture FILE] [--files DIR] [--cert FILE --key FILE]
// --port 0 serves HTTPS and the phone link on free ports; either way the second line of output,
// "KAVO_SERVICE_ORIGIN=...", is what points a client at this service.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "service/service.h"

int main(int argc, char** argv) {
  service::ServiceOptions options;
  options.port = service::Service::defaultPort();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--port") options.port = std::atoi(value);
    else if (flag == "--link-port") options.linkPort = std::atoi(value);
    else if (flag == "--host") options.host = value;
    else if (flag == "--fixture") options.fixtureFile = value;
    else if (flag == "--files") options.filesFolder = value;
    else if (flag == "--cert") options.certFile = value;
    else if (flag == "--key") options.keyFile = value;
    else {
      std::fprintf(stderr, "kavo-service: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  service::Service svc(options);
  if (!svc.start()) {
    std::fprintf(stderr, "kavo-service: cannot serve (loopback address, certificate, fixture, port?)\n");
    return 1;
  }
  std::printf("kavo-service listening on %s\n", svc.origin().c_str());
  std::printf("KAVO_SERVICE_ORIGIN=%s\n", svc.clientOrigin().c_str());
  std::fflush(stdout);
  svc.wait();
  return 0;
}
