/*
 * Checks that the two global preflight functions report the permissions held by the shared
 * simulated window server.
 */
#include <gtest/gtest.h>

#include "platform/CoreGraphics/CGEventAccess.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"

namespace quillcast::platform {
namespace {

// The preflights answer from the process's window server, each permission on its own.
TEST(CGEventAccess, ThePreflightsFollowTheProcesssWindowServer) {
    const auto server = SimulatedWindowServer::system();
    // Both settings are kept and put back at the end, because other tests in the process share
    // this server.
    const bool post = server->preflightPostEventAccess(), listen = server->preflightListenEventAccess();
    // Opposite values expose swapped permissions.
    for (auto [allowPost, allowListen] : {std::pair{false, true}, std::pair{true, false}}) {
        server->setPostEventAccess(allowPost);
        server->setListenEventAccess(allowListen);
        EXPECT_EQ(CGPreflightPostEventAccess(), allowPost);
        EXPECT_EQ(CGPreflightListenEventAccess(), allowListen);
    }
    server->setPostEventAccess(post);
    server->setListenEventAccess(listen);
}

}  // namespace
}  // namespace quillcast::platform
