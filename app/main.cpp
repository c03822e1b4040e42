#include "app/client_main.h"

int main() { return app::clientMain(); }
