// The one cleaner for outside text (player names, chat, reasons, uploaded values) that is
// built into a game console command. The console takes one command per line, so a line
// break inside such a text would start a command of its own; inside double quotes a quote
// would end the argument early.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// Carriage returns and line feeds become spaces (for a text that ends a command line
// unquoted, such as a kick reason or a setting value).
std::string ConsoleText(std::string_view text);

// The same, and double quotes become spaces too (for a text placed between double quotes,
// such as the argument of admin.serverMessage "..." or game.sayAll "...").
std::string QuotedConsoleText(std::string_view text);

}  // namespace orvane
