// packaging/usage_pages.cpp: textdemo-usage-pages: turns the text of `textdemo --help` into the man
// page's options and the bash completion, at build time, so an option added to the usage text
// appears in both without anyone editing them. It reads the usage text's own layout: option lines "
//  --name [VALUE]  text" with indented continuation lines, then paragraphs headed "Heading: text".
//
//   textdemo-usage-pages man USAGE TEMPLATE VERSION DATE OUT
//   textdemo-usage-pages bash USAGE OUT

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct UsageOption {
    std::string name;        // "--data"
    std::string value;       // "DIR", or empty for a flag
    std::string description; // the continuation lines joined with spaces
};

struct UsageParagraph {
    std::string heading; // "Exit status"
    std::string text;    // what follows the heading, lines joined with spaces
};

struct Usage {
    std::vector<UsageOption> options;
    std::vector<UsageParagraph> paragraphs;
};

[[noreturn]] void fail(const std::string& message)
{
    std::fputs(("textdemo-usage-pages: " + message + "\n").c_str(), stderr);
    std::exit(1);
}

std::string read_text(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fail("cannot read " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) {
        fail("cannot write " + path);
    }
}

void append_words(std::string& text, const std::string& line)
{
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) {
        return;
    }
    text += (text.empty() ? "" : " ") + line.substr(start);
}

Usage parse_usage(const std::string& text)
{
    static const std::regex option_line(R"(  (--[a-z0-9-]+)(?: ([^ -][^ ]*))?(?:  +(.*))?)");
    static const std::regex heading_line(R"(([A-Z][a-z]*(?: [a-z]+)*): (.*))");
    Usage usage;
    std::istringstream lines(text);
    std::string line;
    enum { preamble, options, paragraphs } where = preamble;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            if (where == options && !usage.options.empty()) {
                where = paragraphs;
            }
            continue;
        }
        if (where != paragraphs && std::regex_match(line, match, option_line)) {
            usage.options.push_back({match[1], match[2], ""});
            append_words(usage.options.back().description, match[3]);
            where = options;
        } else if (where == options && line.starts_with("   ")) {
            append_words(usage.options.back().description, line);
        } else if (where == options) {
            fail("cannot read the usage line \"" + line + "\"");
        } else if (where == paragraphs && std::regex_match(line, match, heading_line)) {
            usage.paragraphs.push_back({match[1], match[2]});
        } else if (where == paragraphs) {
            if (usage.paragraphs.empty()) {
                fail("the usage text's closing paragraphs need a heading: \"" + line + "\"");
            }
            append_words(usage.paragraphs.back().text, line);
        } else if (line.starts_with("  ")) {
            fail("cannot read the usage line \"" + line + "\"");
        }
    }
    if (usage.options.empty()) {
        fail("the usage text lists no options");
    }
    return usage;
}

// ---- the man page ----

// Text for a roff text line: backslashes escaped, every dash of an option-like word ("--max-ticks",
// "-h") as a minus sign so the page can be copied into a shell, and a leading dot or quote kept
// from reading as a request.
std::string roff_text(const std::string& text)
{
    std::string out;
    bool option_word = false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        const char before = index == 0 ? ' ' : text[index - 1];
        if (c == ' ') {
            option_word = false;
        } else if (c == '-' && (before == ' ' || before == '(' || before == '"')) {
            option_word = true;
        }
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-' && option_word) {
            out += "\\-";
        } else {
            out += c;
        }
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) {
        out.insert(0, "\\&");
    }
    return out;
}

std::string man_options(const Usage& usage)
{
    std::string out;
    for (const UsageOption& option : usage.options) {
        out += ".TP\n";
        if (option.value.empty()) {
            out += ".B " + roff_text(option.name) + "\n";
        } else {
            out += ".BI \"" + roff_text(option.name) + " \" " + option.value + "\n";
        }
        out += roff_text(option.description) + "\n";
    }
    return out;
}

std::string upper(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The template places a paragraph with @PARAGRAPH Heading@; paragraphs it does not place become
// sections of their own at @OTHER_PARAGRAPHS@, so a new one reaches the page before the template
// gives it a place.
std::string man_page(const Usage& usage, std::string page, const std::string& version,
                     const std::string& date)
{
    page = replace_all(page, "@VERSION@", version);
    page = replace_all(page, "@DATE@", date);
    page = replace_all(page, "@OPTIONS@\n", man_options(usage));
    std::string others;
    for (const UsageParagraph& paragraph : usage.paragraphs) {
        const std::string mark = "@PARAGRAPH " + paragraph.heading + "@";
        if (page.find(mark) != std::string::npos) {
            page = replace_all(page, mark, roff_text(paragraph.text));
        } else {
            others +=
                ".SH \"" + upper(paragraph.heading) + "\"\n" + roff_text(paragraph.text) + "\n";
        }
    }
    page = replace_all(page, "@OTHER_PARAGRAPHS@\n", others);
    static const std::regex leftover(R"(@[A-Z_]+( [A-Za-z ]+)?@)");
    std::smatch match;
    if (std::regex_search(page, match, leftover)) {
        fail("the man page template's " + match.str() +
             " has nothing in the usage text to fill it");
    }
    return page;
}

// ---- the bash completion ----

// The values an option takes, where its placeholder lists them ("palette|rgb|256") or a clause of
// its description starts with them as "a, b or c" (parenthesised remarks aside), at its start or
// after a colon: "--clock NAME  real (default) or virtual: ..." takes real and virtual, and "--dots
// N  dots ... in a window or a capture: 9 (default ...) or 8" takes 9 and 8, not window and a.
std::vector<std::string> listed_values(const UsageOption& option)
{
    std::vector<std::string> values;
    if (option.value.find('|') != std::string::npos) {
        std::istringstream words(option.value);
        for (std::string value; std::getline(words, value, '|');) {
            values.push_back(value);
        }
        return values;
    }
    std::string plain;
    int depth = 0;
    for (const char c : option.description) {
        depth += c == '(' ? 1 : 0;
        if (depth == 0) {
            plain += c;
        }
        depth -= c == ')' && depth > 0 ? 1 : 0;
    }
    plain = std::regex_replace(plain, std::regex(" +"), " ");
    plain = std::regex_replace(plain, std::regex(" ,"), ",");
    static const std::regex list(
        R"((?:^|: )((?:[A-Za-z0-9_.-]+, )*[A-Za-z0-9_.-]+) or ([A-Za-z0-9_.-]+))");
    std::smatch match;
    if (!std::regex_search(plain, match, list)) {
        return {};
    }
    std::istringstream first(match[1].str());
    for (std::string value; std::getline(first, value, ',');) {
        values.push_back(value.substr(value.find_first_not_of(' ')));
    }
    values.push_back(match[2]);
    return values;
}

std::string bash_completion(const Usage& usage)
{
    std::string names;
    std::string cases;
    for (const UsageOption& option : usage.options) {
        names += (names.empty() ? "" : " ") + option.name;
        if (option.value.empty()) {
            continue;
        }
        std::string reply;
        if (option.value == "DIR") {
            reply = "compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- "
                    "\"$current\")";
        } else if (option.value == "FILE") {
            reply = "compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "
                    "\"$current\")";
        } else {
            std::string values;
            for (const std::string& value : listed_values(option)) {
                values += (values.empty() ? "" : " ") + value;
            }
            if (!values.empty()) {
                reply = "mapfile -t COMPREPLY < <(compgen -W \"" + values + "\" -- \"$current\")";
            }
        }
        // An option's value without a list is free text: offer nothing rather than the options.
        cases += "        " + option.name + ")\n            " + (reply.empty() ? ":" : reply) +
                 "\n            return ;;\n";
    }
    return "# bash completion for textdemo, made by the build from its --help text\n"
           "_textdemo()\n"
           "{\n"
           "    local current=${COMP_WORDS[COMP_CWORD]}\n"
           "    local previous=${COMP_WORDS[COMP_CWORD - 1]}\n"
           "    COMPREPLY=()\n"
           "    case $previous in\n" +
           cases +
           "    esac\n"
           "    mapfile -t COMPREPLY < <(compgen -W \"" +
           names +
           "\" -- \"$current\")\n"
           "}\n"
           "complete -F _textdemo textdemo\n";
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 6 && arguments[0] == "man") {
        const Usage usage = parse_usage(read_text(arguments[1]));
        write_text(arguments[5],
                   man_page(usage, read_text(arguments[2]), arguments[3], arguments[4]));
    } else if (arguments.size() == 3 && arguments[0] == "bash") {
        write_text(arguments[2], bash_completion(parse_usage(read_text(arguments[1]))));
    } else {
        fail("usage: textdemo-usage-pages man USAGE TEMPLATE VERSION DATE OUT\n"
             "       textdemo-usage-pages bash USAGE OUT");
    }
    return 0;
}
