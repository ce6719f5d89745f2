// A stand-in for the program in the kill -9 test: opens the given database,
// runs its queue with the real yt-dlp runner and waits to be killed.
//   queue_host <database file> <application data folder>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "infrastructure/db/database.h"
#include "infrastructure/runtime/runtime.h"
#include "services/queue/queue_scheduler.h"
#include "support/fake_app.h"

int main(int argc, char** argv) {
    using namespace vexa;
    if (argc != 3) {
        std::cerr << "usage: queue_host <database file> <application data folder>\n";
        return 2;
    }
    std::filesystem::path data_dir = argv[2];
    Runtime runtime(2);
    auto db = runtime.block_on(open_database(argv[1]));
    if (!db) {
        std::cerr << "cannot open the database: " << db.error().message << "\n";
        return 1;
    }
    test_support::FakeApp app(runtime);
    app.set_app_data_dir(data_dir);
    auto queue = new_job_queue(runtime, *db, 1);
    app.state().set_db(*db);
    app.state().set_queue(queue);
    start_queue(queue, app);
    for (;;) ::pause();
}
