// workos-double [--port N] [--interval S] [--approve-after POLLS] [--lifetime SECONDS]
// Serves the WorkOS double on 127.0.0.1 and prints its base URL on the first line of standard output. Stops by
// itself after --lifetime seconds (default 14400), on SIGINT/SIGTERM, or when its parent process ends.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "tests/doubles/workos/workos_double.hpp"

int main(int argc, char** argv) {
    zantrove::testing::WorkosDouble::Options options;
    options.auto_approve_after_polls = 1;
    long lifetime = 14400;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        long value = std::strtol(argv[i + 1], nullptr, 10);
        if (flag == "--port")
            options.port = static_cast<std::uint16_t>(value);
        else if (flag == "--interval")
            options.interval = static_cast<std::uint64_t>(value);
        else if (flag == "--approve-after")
            options.auto_approve_after_polls = static_cast<int>(value);
        else if (flag == "--lifetime")
            lifetime = value;
        else {
            std::cerr << "workos-double: unknown option " << flag << "\n";
            return 2;
        }
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    zantrove::testing::WorkosDouble workos(options);
    std::cout << workos.base_url() << std::endl;

    std::thread timer([lifetime] {
        std::this_thread::sleep_for(std::chrono::seconds(lifetime));
        kill(getpid(), SIGTERM);
    });
    timer.detach();
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
