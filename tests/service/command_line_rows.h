// One table of command lines and repo roots, with what the rule of process_cleanup.h says
// of each: whether the line names the root as a whole path, and whether it is a network
// runtime's start. The C++ rule, the Windows clean-up scripts and both install hand-over
// scripts are each checked against it, so that they recognise the same processes.
#pragma once

#include <string>

namespace vantorel::service::testing {

struct CommandLineRow {
  std::string command_line, root;
  bool names_root;  // names_root_path(command_line, root)
  bool runtime;     // looks_like_node_runtime(command_line)
};

// Roots with blanks are quoted on Windows command lines, so the runtime's marker then
// reads `vantorel" node start`.
inline const CommandLineRow kCommandLineRows[] = {
    {"python /srv/node/Network/vantorel node start", "/srv/node", true, true},
    {"python /srv/node-b/Network/vantorel node start", "/srv/node", false, true},
    {"python /srv/nodeb/Network/vantorel node start", "/srv/node", false, true},
    {"python /x/srv/node/Network/vantorel node start", "/srv/node", false, true},
    {"python /srv/node-b/Network/vantorel node start --in /srv/node", "/srv/node", true, true},
    {"python /srv/node-b/x /srv/node/Network", "/srv/node", true, false},
    {"/srv/node/tools/python node start", "/srv/node", true, false},
    {"vim /srv/node", "/srv/node", true, false},
    {"vim\t/srv/node\tx", "/srv/node", true, false},
    {"vantorel-node --supervisor --repo-root '/srv/node' x", "/srv/node", true, false},
    {R"("C:\srv\node\tools\python.exe" "C:\srv\node\Network\vantorel" node start)", R"(C:\srv\node)", true, true},
    {R"("C:\srv\node-b\tools\python.exe" "C:\srv\node-b\Network\vantorel" node start)", R"(C:\srv\node)", false, true},
    {R"(PYTHON.EXE C:\SRV\NODE\NETWORK\VANTOREL node start)", R"(c:\srv\node)", true, true},
    {R"(python D:\Network\vantorel node start)", R"(D:\)", true, true},
    {R"(python D:\Network\vantorel node start)", R"(d:\network\)", true, true},
    {R"(python C:\a[1]\Network)", R"(C:\a[1])", true, false},
    {R"(python C:\a1\Network)", R"(C:\a[1])", false, false},
    {R"(python "C:\a+b (x).c\Network\vantorel" node start)", R"(C:\a+b (x).c)", true, true},
    {R"(python "C:\aab (x).c\Network\vantorel" node start)", R"(C:\a+b (x).c)", false, true},
    {"python /srv/node/Network", "", false, false},
    {"/srv/no", "/srv/node", false, false},
    // A runtime under a profile folder with a blank, as Windows starts it.
    {R"("C:\Users\Ann Lee\AppData\Roaming\VantorelNode\runtime\tools\python\python.exe" "C:\Users\Ann Lee\AppData\Roaming\VantorelNode\runtime\Network\vantorel" node start --roles compute,verify)",
     R"(C:\Users\Ann Lee\AppData\Roaming\VantorelNode\runtime)", true, true},
    {R"("C:\USERS\ANN LEE\APPDATA\ROAMING\VANTORELNODE\RUNTIME\Network\VANTOREL" NODE START)",
     R"(C:\Users\Ann Lee\AppData\Roaming\VantorelNode\runtime)", true, true},
    {R"("C:\Users\Ann Lee\runtime-b\Network\vantorel" node start)", R"(C:\Users\Ann Lee\runtime)", false, true},
    {R"("C:\Users\Ann Lee\runtime\Network\vantorel node" start)", R"(C:\Users\Ann Lee\runtime)", true, false},
    // The root at the very start of the command line.
    {"/srv/node/Network/vantorel node start --roles compute,verify", "/srv/node", true, true},
    {R"(C:\srv\node\Network\vantorel node start)", R"(C:\srv\node)", true, true},
    {"/srv/node-b/Network/vantorel node start", "/srv/node", false, true},
};

}  // namespace vantorel::service::testing
