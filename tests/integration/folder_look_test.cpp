// The looks of a download attempt into its folder and a cancel: a cancelled
// attempt takes no more steps of its own (it makes no folder), while what
// its run left behind is still looked at.
#include "services/jobs/folder_look.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "infrastructure/runtime/runtime.h"
#include "services/queue/job_control.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

TEST(FolderLook, ACancelledAttemptTakesNoStepOfItsOwnButLooksAtWhatItsRunLeft) {
    struct Case {
        AfterCancel after_cancel;
        bool made;
    };
    for (const Case c : {Case{AfterCancel::skip, false}, Case{AfterCancel::look, true}}) {
        test_support::TempDir dir;
        Runtime runtime(2);
        JobControl control;
        control.cancel();
        const std::filesystem::path folder = dir.path() / "job";
        auto make = [folder] { return std::filesystem::create_directory(folder); };
        auto looked = runtime.block_on(
            look_in_folder(runtime, control, dir.path().string(), std::move(make), c.after_cancel));
        EXPECT_EQ(std::filesystem::exists(folder), c.made);
        EXPECT_EQ(looked.has_value(), c.made);
        if (!looked) {
            EXPECT_FALSE(looked.error().stall) << "a skipped look blames nothing";
        }
        runtime.stop();
    }
}

}  // namespace
}  // namespace vexa
