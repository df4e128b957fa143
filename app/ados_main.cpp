// ados: the emulated PC that runs the kit's programs on this computer.
#include "app/cli.h"
#include "app/session.h"

int main(int argc, char** argv) {
    auto parsed = app::adosCommandLine(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    app::Session session(std::get<app::Options>(parsed));
    return session.run();
}
