// Keeps the program running when a web process ends while it is being started.
#pragma once

namespace host {

// Prepares the guard; call once, before the first web view is built. WebKit reads the pid of each
// web process it starts from a socket that the process writes it to; when the process ends before it
// wrote it (killed at once, or crashed while it started), WebKit 2.50 ends the whole program
// ("readPIDFromPeer: Unexpected short read from PID socket"), and with it every window's unsaved
// text. With the guard, that read answers a pid no process can have: WebKit goes on, finds the
// process's connection closed, and reports the page as lost, which its window handles as any other
// lost page.
void guard_web_process_launches();

}  // namespace host
