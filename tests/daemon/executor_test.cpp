#include "daemon/executor.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "clients/session_io.h"
#include "clients/sessions.h"
#include "daemon/reset.h"
#include "support/log_capture.h"
#include "support/socket_pair.h"

namespace orvane {
namespace {

// The server's start, stop and crash reach every client as the event whose code the
// queued text gives in signed decimal; the event carries no data.
TEST(ExecutorTest, BroadcastActionSendsTheEventOfItsText) {
    struct Case {
        const char* text;
        std::uint32_t event;
    };
    const Case cases[] = {
        {"-1091633148", 0xBEEF0004},
        {"-1091633147", 0xBEEF0005},
        {"-1091633146", 0xBEEF0006},
    };
    ResetDaemonState();
    test::SocketPair first;
    test::SocketPair second;
    OccupySlot(1, first.a(), "u", "a", 1);
    OccupySlot(5, second.a(), "u", "a", 1);
    for (const Case& c : cases) {
        PostAction(kActionBroadcastEvent, c.text, 0, 0);
        RunDueActions(ExecuteAction);
    }
    EXPECT_EQ(QueuedActionCount(), 0);
    FlushAllClientOutput();  // as the main loop does at the end of the pass
    for (int fd : {first.b(), second.b()}) {
        std::uint8_t bytes[64] = {};
        ASSERT_EQ(recv(fd, bytes, sizeof bytes, 0), 24);
        for (int i = 0; i < 3; ++i) {
            const std::uint8_t* at = bytes + 8 * i;
            const std::uint32_t code =
                at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
            EXPECT_EQ(code, cases[i].event) << cases[i].text;
            EXPECT_EQ(at[4] | at[5] | at[6] | at[7], 0) << "no data";
        }
    }
    ResetClientTable();
}

}  // namespace
}  // namespace orvane
