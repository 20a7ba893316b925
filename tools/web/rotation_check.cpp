#include "web/rotation_check.h"

#include <cctype>

#include "web/reports.h"

namespace orvane::web {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The words of a text split at runs of spaces and tabs.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) {
                out.push_back(word);
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        out.push_back(word);
    }
    return out;
}

std::string Joined(const std::vector<std::string>& words, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < words.size(); ++i) {
        out += (out.empty() ? "" : " ") + words[i];
    }
    return out;
}

}  // namespace

std::set<std::string> InstalledCombos(const nlohmann::json& maps) {
    std::set<std::string> out;
    if (!maps.is_array()) {
        return out;
    }
    for (const auto& m : maps) {
        if (!m.is_object() || !m["map"].is_string() || !m["mod"].is_string() ||
            !m["modes"].is_array()) {
            continue;
        }
        for (const auto& mode : m["modes"]) {
            if (mode.is_string()) {
                out.insert(Lower(m["map"].get<std::string>() + " " + mode.get<std::string>() + " " +
                                 m["mod"].get<std::string>()));
            }
        }
    }
    return out;
}

bool IsInstalledCombo(const std::string& combo, const std::set<std::string>& installed) {
    const std::vector<std::string> words = Words(combo);
    return words.size() == 3 && installed.count(Lower(Joined(words, 0))) != 0;
}

std::vector<RotationProblem> CheckRotation(std::string_view text,
                                           const std::set<std::string>& installed,
                                           bool check_combos) {
    std::vector<RotationProblem> out;
    bool any_level = false;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::vector<std::string> words = Words(line);
        if (words.empty() || Lower(words[0]) == "rem") {
            continue;
        }
        const std::string command = Lower(words[0]);
        const auto problem = [&](const std::string& why) {
            out.push_back({number, CleanText(line), why});
        };
        if (command != "game.setcurrentlevel" && command != "game.addlevel" &&
            command != "game.setidlelevel") {
            problem(
                "Not a rotation line: it should begin with game.addLevel, "
                "game.setCurrentLevel or game.setIdleLevel.");
            continue;
        }
        if (words.size() != 4) {
            problem("A map is given as three words: map, game mode and mod.");
            continue;
        }
        any_level = any_level || command == "game.addlevel";
        if (check_combos && !IsInstalledCombo(Joined(words, 1), installed)) {
            problem("The map " + CleanText(Joined(words, 1)) + " is not installed.");
        }
    }
    if (!any_level) {
        out.push_back({0, "", "The rotation has no game.addLevel line: no map to play."});
    }
    return out;
}

}  // namespace orvane::web
