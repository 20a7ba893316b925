// End-to-end test fixture: throw-away game server directories, free loopback ports, the
// real orvaned binary started as a child process, the game server simulator and its
// control channel.
//
// Typical use:
//
//     orvane::test::ServerDir dir;                 // simulator copied as bf1942_lnxded,
//                                                  // init.con, map archives, map list
//     dir.WriteOrvaneCon();                        // 127.0.0.1 and free ports
//     orvane::test::DaemonProcess daemon(dir, dir.DaemonArgs({"-start"}));
//     ASSERT_TRUE(daemon.WaitForLog("Connected"));
//     orvane::test::SimControl sim(dir);
//     sim.AddPlayer({.name = "Alpha Bravo", .id = 3, .address = "10.0.0.7"});
//     sim.Chat(3, "hello");
//     ASSERT_TRUE(daemon.WaitForLog("# [ALL] Alpha Bravo: hello"));
//     daemon.Signal(SIGTERM);
//     auto status = daemon.Wait();                 // {signaled=false, value=15}
//
// Everything lives below one TempDir; every process started here is stopped by its pid
// (SIGKILL and reaped) when its object goes out of scope, and the simulator found through
// bf1942.pid with it. Nothing is ever sent to an address other than 127.0.0.1.
#pragma once

#include "support/processes.h"
#include "support/server_dir.h"
#include "support/sim_control.h"
