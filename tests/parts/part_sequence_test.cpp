// tests/parts/part_sequence_test.cpp: tests of parts/part_sequence.h: the names a user picks parts
// by, where each part starts and the orders its music fills when a part's end has already passed,
// and the README's table of the music's sections, which has to name the same parts over the same
// orders.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "parts/part_sequence.h"
#include "tests/test_support.h"

namespace {

TEST(PartSequence, NamesAreDistinctWordsAUserCanType)
{
    std::set<std::string_view> seen;
    for (const PartRow& part : part_sequence) {
        const std::string_view name = part.name;
        SCOPED_TRACE(std::string(name));
        EXPECT_TRUE(seen.insert(name).second) << "named twice";
        ASSERT_FALSE(name.empty());
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(name.front())));
        for (const char c : name) {
            EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) ||
                        std::isdigit(static_cast<unsigned char>(c)) || c == '-')
                << "'" << c << "'";
        }
        if (part.entry == run_tunnel) {
            EXPECT_EQ(name, "tunnel-" + std::to_string(part.variant))
                << "a tunnel is named by its variant";
        }
    }
}

TEST(PartSequence, APartWhoseEndHasPassedStartsAndEndsWithTheNext)
{
    struct Case {
        const char* name;
        SongPoint start;
        OrderSpan orders;
    };
    const Case cases[] = {
        {"intro", {0, 0}, {0, 1}},    // ends on row 60, so order 0 is its own
        {"wobble", {0, 60}, {1, 4}},  // starts inside order 0, so order 1 is its first
        {"tunnel-2", {6, 0}, {6, 7}}, // plays past tunnel-1's end at order 6
        {"tunnel-1", {7, 0}, {7, 7}}, // no orders: it draws no frame
        {"tunnel-0", {7, 0}, {7, 10}}, {"fire", {17, 0}, {17, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t index = 0;
        while (index < part_sequence.size() &&
               std::string_view(part_sequence[index].name) != c.name) {
            ++index;
        }
        ASSERT_LT(index, part_sequence.size());
        EXPECT_EQ(part_start(index).position, c.start.position);
        EXPECT_EQ(part_start(index).row, c.start.row);
        EXPECT_EQ(part_orders(index).first, c.orders.first);
        EXPECT_EQ(part_orders(index).end, c.orders.end);
    }
    // The outro follows the furthest end of all.
    EXPECT_EQ(part_start(part_sequence.size()).position, 21u);
}

// ---- the README's table ----

struct ReadmeSection {
    std::uint32_t first_order;
    std::uint32_t end_order;
    std::vector<std::string> parts; // the names in backticks; none for the outro
    std::string line;
};

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The rows of the table under "| orders | part |": orders "a" or "a-b", the part column.
std::vector<ReadmeSection> readme_sections(const std::string& readme)
{
    std::vector<ReadmeSection> sections;
    std::istringstream lines(readme);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (line.starts_with("| orders | part |")) {
            inside = true;
            std::getline(lines, line); // the |---| line
            continue;
        }
        if (!inside) {
            continue;
        }
        if (!line.starts_with("|")) {
            break;
        }
        std::vector<std::string> cells;
        std::istringstream row(line.substr(1));
        std::string cell;
        while (std::getline(row, cell, '|')) {
            cells.push_back(trimmed(cell));
        }
        if (cells.size() < 2) {
            ADD_FAILURE() << "not a row of the table: " << line;
            continue;
        }
        ReadmeSection section;
        section.line = line;
        const std::string& orders = cells[0];
        const auto dash = orders.find('-');
        section.first_order = static_cast<std::uint32_t>(std::stoul(orders.substr(0, dash)));
        section.end_order =
            dash == std::string::npos
                ? section.first_order + 1
                : static_cast<std::uint32_t>(std::stoul(orders.substr(dash + 1))) + 1;
        for (std::size_t open = cells[1].find('`'); open != std::string::npos;) {
            const std::size_t close = cells[1].find('`', open + 1);
            if (close == std::string::npos) {
                break;
            }
            section.parts.push_back(cells[1].substr(open + 1, close - open - 1));
            open = cells[1].find('`', close + 1);
        }
        sections.push_back(section);
    }
    return sections;
}

TEST(PartSequence, TheReadmesTableNamesEveryPartOverItsOrders)
{
    const std::vector<ReadmeSection> sections =
        readme_sections(read_text(std::string(TEXTDEMO_SOURCE_DIR) + "/README.md"));
    ASSERT_FALSE(sections.empty()) << "no table under \"| orders | part |\" in README.md";
    std::size_t next_part = 0; // every part once, in the sequence's order
    for (const ReadmeSection& section : sections) {
        SCOPED_TRACE(section.line);
        if (section.parts.empty()) {
            // The outro: the music after the last part, while the demo waits for its final key.
            EXPECT_EQ(next_part, part_sequence.size()) << "the outro comes after every part";
            EXPECT_EQ(section.first_order, part_start(part_sequence.size()).position);
            continue;
        }
        const std::size_t first_part = next_part;
        for (const std::string& name : section.parts) {
            ASSERT_LT(next_part, part_sequence.size()) << "more parts than the sequence: " << name;
            EXPECT_EQ(name, part_sequence[next_part].name);
            ++next_part;
        }
        EXPECT_EQ(section.first_order, part_orders(first_part).first);
        EXPECT_EQ(section.end_order, part_orders(next_part - 1).end);
    }
    EXPECT_EQ(next_part, part_sequence.size()) << "a part of the sequence is missing";
}

} // namespace
