// A stand-in for the program in the tests of removals cut short by its quit:
// starts as the program does on the given application data folder, sends one
// command, writes its answer on one line ("resolved <json>" or
// "rejected <json>"), and quits as the program does, without waiting for work
// still stuck on a mount.
//   removal_host <application data folder> <command> <arguments as JSON>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "infrastructure/runtime/runtime.h"
#include "lib/dispatcher.h"
#include "lib/setup_app.h"
#include "services/app/app_quit.h"
#include "support/fake_app.h"

namespace {

class PrintedAnswer : public vexa::CommandReply {
  public:
    void resolve(std::string json_text) override { answer_.set_value("resolved " + json_text); }
    void reject(std::string json_text) override { answer_.set_value("rejected " + json_text); }
    std::future<std::string> answer() { return answer_.get_future(); }

  private:
    std::promise<std::string> answer_;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace vexa;
    if (argc != 4) {
        std::cerr << "usage: removal_host <application data folder> <command> <arguments as JSON>\n";
        return 2;
    }
    auto args = nlohmann::ordered_json::parse(argv[3], nullptr, false);
    if (!args.is_object()) {
        std::cerr << "the arguments are no JSON object\n";
        return 2;
    }
    Runtime runtime;
    test_support::FakeApp app(runtime);
    app.set_app_data_dir(argv[1]);
    if (auto started = setup_app(app); !started) {
        std::cerr << "start failed: " << started.error() << "\n";
        return 1;
    }
    auto reply = std::make_shared<PrintedAnswer>();
    auto answer = reply->answer();
    if (!dispatch_command(app, CommandRequest{argv[2], std::move(args), reply})) {
        std::cerr << "unknown command " << argv[2] << "\n";
        return 2;
    }
    std::cout << answer.get() << std::endl;
    quit_application(app);
    // As the program ends: no destructors, no waiting for threads.
    std::_Exit(0);
}
