// A stand-in for the program in the quit test of the child guard: starts
// children tied to it from several threads at once and ends the process with
// _Exit after a while, wherever the starts are by then.
//   spawn_then_exit <marker> <milliseconds before the exit> <threads>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/process/child_process.h"

int main(int argc, char** argv) {
    using namespace vexa;
    if (argc != 4) {
        std::cerr << "usage: spawn_then_exit <marker> <milliseconds> <threads>\n";
        return 2;
    }
    const std::string marker = argv[1];
    const auto delay = std::chrono::milliseconds(std::atoi(argv[2]));
    const int threads = std::atoi(argv[3]);
    std::vector<std::thread> starters;
    for (int i = 0; i < threads; ++i) {
        starters.emplace_back([marker] {
            std::vector<ChildProcess> children;
            for (;;) {
                ProcessLaunch launch;
                launch.program = "/bin/sleep";
                launch.args = {"1000"};
                launch.stdout_mode = OutputMode::discard;
                launch.stderr_mode = OutputMode::discard;
                launch.die_with_parent = true;
                launch.environment_changes = {{"VEXA_GUARD_TEST_MARK", marker}};
                auto child = spawn_process(launch);
                if (child) children.push_back(std::move(*child));
                if (children.size() > 20) children.erase(children.begin());
            }
        });
    }
    std::this_thread::sleep_for(delay);
    std::_Exit(0);
}
