// tests/app/sync_check_test.cpp: --sync-check on the headless machine: a flash at every order
// start of its module (one a second), 30 seconds of it, or less when Esc ends it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

TEST(SyncCheck, FlashesOnceASecondUntilThirtySecondsOrEsc)
{
    struct SyncCase {
        const char* note;
        std::string keys;
        std::uint32_t last_refresh; // the last refresh the dump holds
    };
    const SyncCase cases[] = {
        {"no key: 30 seconds", "", 30 * 70086 / 1000 - 1},
        {"Esc at refresh 300: its page is the last", "300 down esc\n", 299},
    };
    for (const SyncCase& sync : cases) {
        SCOPED_TRACE(sync.note);
        const TempDir folder;
        write_text(folder.path / "keys", sync.keys);
        const RunResult run = run_textdemo(
            {"--sync-check", "--clock", "virtual", "--video", "none", "--audio", "none", "--keys",
             (folder.path / "keys").string(), "--dump-pages", (folder.path / "dump").string()});
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<PageRecord> records = read_dump(folder.path / "dump");
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().refresh, sync.last_refresh);
        // A flash is the whole page a full block; its starts are an order (a second) apart.
        std::vector<std::uint32_t> flash_starts;
        bool was_flash = false;
        for (const PageRecord& record : records) {
            const bool flash = record.page[0] == 219 && record.page[2 * 80 * 25] == 219;
            if (flash && !was_flash) {
                flash_starts.push_back(record.refresh);
            }
            was_flash = flash;
        }
        ASSERT_GE(flash_starts.size(), 4u);
        for (std::size_t index = 1; index < flash_starts.size(); ++index) {
            const std::uint32_t apart = flash_starts[index] - flash_starts[index - 1];
            EXPECT_TRUE(apart == 70 || apart == 71) << apart; // 70.086 refreshes a second
        }
    }
}

} // namespace
