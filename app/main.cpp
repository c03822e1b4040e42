/*
 * Passes the process arguments to clientMain and returns its exit code.
 */
#include "app/client_main.h"

int main(int argc, char** argv) { return app::clientMain(argc, argv); }
