// tests/frontends/terminal/terminal_keys_test.cpp: what terminals send for keys, and the make and
// break codes that must come of it: the kitty keyboard protocol's events as they are, legacy bytes
// through the hold rule, on a clock of our own.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontends/terminal/terminal_keys.h"

namespace {

// Drives a KeyParser with byte strings at given times and compares everything it puts into a
// KeyParserOutput: scan codes, the interrupt flag, protocol replies, listener presses and viewer
// actions. The parser carries the state between calls, such as half-read sequences, keys still
// held and who took a press, while the output gathers results until a test starts a new one.
// Settings go on the parser first, then feeds follow in time order, and a final advance lets waits
// and holds run out. The first two tests share one table row type and one helper, and the later
// ones drive the parser directly because they look at it between feeds or change its settings.
struct Arrival {
    std::int64_t at_ms;
    std::string bytes;
};

// One row of input and the exact codes wanted. The codes are compared as a whole, so a surplus
// break code fails a row as surely as a missing make code.
struct KeyCase {
    const char* note;
    bool releases_reported; // the terminal took the kitty protocol's event types
    std::vector<Arrival> arrivals;
    // A point on the same clock as at_ms, not a duration. Where a row stops decides which breaks
    // it sees: "a" at 0 read up to 149 gives 0x1E alone, since the hold ends at 150.
    std::int64_t until_ms; // time is let pass to here at the end
    // A break code is the make code with bit 7 set, so 0x01 comes up as 0x81. Extended keys put
    // 0xE0 before both, as in 0xE0 0x48 and 0xE0 0xC8.
    std::vector<std::uint8_t> scan_codes;
};

// Starts from a new parser, so no key held or sequence left open by one row reaches the next. The
// caller owns the output because the interrupt test also reads its flag after the run.
std::vector<std::uint8_t> run(const KeyCase& key_case, KeyParserOutput& out)
{
    KeyParser parser;
    parser.releases_reported = key_case.releases_reported;
    for (const auto& arrival : key_case.arrivals) {
        // Nothing advances the parser between arrivals, so the feed's own time has to settle what
        // is overdue. With "\x1b[12" at 0 and "k" at 2000, the stale sequence must be dropped
        // before the k is read, leaving 0x25.
        key_parser_feed(parser, arrival.bytes, arrival.at_ms, out);
    }
    // One jump may pass several deadlines, and their effects must still come in order. For "a" at
    // 0 and a space at 100, advancing to 260 lets go of the a (due at 150) and then the space (due
    // at 250). A lone ESC read up to 200 is both pressed and released here.
    key_parser_advance(parser, key_case.until_ms, out);
    return out.scan_codes;
}

// Hold: legacy_hold_ms (150) after the last report.
const std::vector<KeyCase> key_cases = {
    // ---- the kitty protocol, with event types: as they come ----
    {"Esc press and release", true, {{0, "\x1b[27u"}, {400, "\x1b[27;1:3u"}}, 1000, {0x01, 0x81}},
    {"space press, repeats, release",
     true,
     {{0, "\x1b[32u"}, {500, "\x1b[32;1:2u"}, {530, "\x1b[32;1:2u"}, {600, "\x1b[32;1:3u"}},
     2000,
     {0x39, 0x39, 0x39, 0xB9}},
    {"keypad plus and minus",
     true,
     {{0, "\x1b[57413u\x1b[57413;1:3u\x1b[57412u\x1b[57412;1:3u"}},
     10,
     {0x4E, 0xCE, 0x4A, 0xCA}},
    {"the main keyboard's + and - act as the keypad's",
     true,
     {{0, "\x1b[43u\x1b[61;2u\x1b[45u"}},
     10,
     {0x4E, 0x4E, 0x4A}},
    {"Ctrl+Alt+Delete: the modifiers report themselves",
     true,
     {{0, "\x1b[57442;5u\x1b[57443;7u\x1b[3;7~"}},
     10,
     {0x1D, 0x38, 0xE0, 0x53}},
    {"right Ctrl and right Alt are extended",
     true,
     {{0, "\x1b[57448;5u\x1b[57449;7u\x1b[57449;3:3u"}},
     10,
     {0xE0, 0x1D, 0xE0, 0x38, 0xE0, 0xB8}},
    {"the keypad's Delete has no prefix",
     true,
     {{0, "\x1b[57426;7u\x1b[57426;7:3u"}},
     10,
     {0x53, 0xD3}},
    {"arrows: press without parameters, release with them",
     true,
     {{0, "\x1b[A"}, {50, "\x1b[1;1:3A"}, {60, "\x1b[D"}},
     100,
     {0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0x4B}},
    {"shifted letter: the shift key reports itself, no shift is made up",
     true,
     {{0, "\x1b[97;2u\x1b[97;2:3u"}},
     10,
     {0x1E, 0x9E}},
    {"Enter and a letter as escape codes",
     true,
     {{0, "\x1b[13u\x1b[122u\x1b[122;1:3u"}},
     10,
     {0x1C, 0x2C, 0xAC}},
    {"Pause sends its whole sequence on press, nothing on release",
     true,
     {{0, "\x1b[57362u\x1b[57362;1:3u"}},
     10,
     {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
    {"caps lock and num lock bits do not change a key", true, {{0, "\x1b[27;193u"}}, 10, {0x01}},
    {"the protocol's replies are no keys", true, {{0, "\x1b[?11u\x1b[?62;22c"}}, 10, {}},

    // ---- legacy bytes: the hold rule ----
    {"a lone ESC is Esc once the wait is over", false, {{0, "\x1b"}}, 49, {}},
    {"Esc after the wait, released a hold later", false, {{0, "\x1b"}}, 200, {0x01, 0x81}},
    {"a letter, released after the hold", false, {{0, "a"}}, 149, {0x1E}},
    {"the terminal's auto-repeat keeps a key down",
     false,
     {{0, "a"}, {100, "a"}, {200, "a"}},
     349,
     {0x1E, 0x1E, 0x1E}},
    {"... until a hold after the last repeat",
     false,
     {{0, "a"}, {100, "a"}, {200, "a"}},
     350,
     {0x1E, 0x1E, 0x1E, 0x9E}},
    {"two keys overlap", false, {{0, "a"}, {100, " "}}, 260, {0x1E, 0x39, 0x9E, 0xB9}},
    {"Ctrl+D is Ctrl and D, the key released first",
     false,
     {{0, "\x04"}},
     150,
     {0x1D, 0x20, 0xA0, 0x9D}},
    {"a capital is Shift and the letter", false, {{0, "Q"}}, 150, {0x2A, 0x10, 0x90, 0xAA}},
    {"Alt+x arrives as ESC x", false, {{0, "\x1bx"}}, 150, {0x38, 0x2D, 0xAD, 0xB8}},
    {"Ctrl+Alt+Delete from modifier parameters",
     false,
     {{0, "\x1b[3;7~"}},
     150,
     {0x1D, 0x38, 0xE0, 0x53, 0xE0, 0xD3, 0xB8, 0x9D}},
    {"an arrow, also in application mode",
     false,
     {{0, "\x1b[A"}, {10, "\x1bOB"}},
     200,
     {0xE0, 0x48, 0xE0, 0x50, 0xE0, 0xC8, 0xE0, 0xD0}},
    {"a sequence split across reads is not Esc",
     false,
     {{0, "\x1b["}, {30, "C"}},
     40,
     {0xE0, 0x4D}},
    {"+ and - are the keypad's, Enter is Enter", false, {{0, "+-\r"}}, 10, {0x4E, 0x4A, 0x1C}},
    {"two ESCs: the first is Esc at once", false, {{0, "\x1b\x1b"}}, 10, {0x01}},
    {"F1 and F12 by their legacy codes", false, {{0, "\x1bOP\x1b[24~"}}, 10, {0x3B, 0x58}},
    {"characters no key of ours sends are skipped whole",
     false,
     {{0, "\xc3\xa4"
          "b"}},
     10,
     {0x30}},
    {"garbage and overflowing numbers send nothing",
     false,
     {{0, "\x1b[99999999999999u\x1b[<0;1;1M\x1b[1;999999u"}},
     10,
     {}},
    {"an unfinished sequence is given up, and what follows still counts",
     false,
     {{0, "\x1b[12"}, {2000, "k"}},
     2010,
     {0x25}},
};

} // namespace

TEST(TerminalKeys, ReportsBecomeMakeAndBreakCodes)
{
    for (const auto& key_case : key_cases) {
        SCOPED_TRACE(key_case.note);
        // New for each row, since feeds add to the output and the codes of the row before would
        // otherwise be compared again.
        KeyParserOutput out;
        EXPECT_EQ(run(key_case, out), key_case.scan_codes);
    }
}

// Ctrl+C is no key for the demo but the end SIGINT brings; with another modifier, or released,
// it is the keys it names.
TEST(TerminalKeys, CtrlCIsTheInterruptInEitherProtocol)
{
    // Kitty modifier parameters are 1 plus a bit sum: 5 is 1 + 4 for Ctrl, and 69 is 1 + 4 + 64
    // with Caps Lock, which must not hide the interrupt. The legacy row runs to 150 so that a
    // break code from a key wrongly held would show. A Ctrl that reports itself still sends its
    // 0x1D; only the C is swallowed.
    const KeyCase cases[] = {
        {"legacy Ctrl+C", false, {{0, "\x03"}}, 150, {}},
        {"kitty Ctrl+C, Ctrl reported first", true, {{0, "\x1b[57442;5u\x1b[99;5u"}}, 0, {0x1D}},
        {"kitty Ctrl+C with Caps Lock on", true, {{0, "\x1b[99;69u"}}, 0, {}},
        {"xterm's modified key for Ctrl+C", false, {{0, "\x1b[27;5;99~"}}, 0, {}},
    };
    for (const auto& key_case : cases) {
        SCOPED_TRACE(key_case.note);
        KeyParserOutput out;
        EXPECT_EQ(run(key_case, out), key_case.scan_codes);
        // The flag and the codes are checked together: raising the interrupt while also typing a C
        // would be wrong.
        EXPECT_TRUE(out.interrupt);
    }
    // Parameter 6 is 1 + 1 + 4, Shift and Ctrl. The kitty rows expect the C's code alone, because
    // there modifiers come as reports of their own, whereas the legacy row has to make up Ctrl and
    // Alt around the key and take them back in reverse at 150.
    const KeyCase not_interrupts[] = {
        {"legacy Ctrl+Alt+C", false, {{0, "\x1b\x03"}}, 150, {0x1D, 0x38, 0x2E, 0xAE, 0xB8, 0x9D}},
        {"kitty Ctrl+Shift+C", true, {{0, "\x1b[99;6u"}}, 0, {0x2E}},
        {"kitty Ctrl+C released", true, {{0, "\x1b[99;5:3u"}}, 0, {0xAE}},
        {"kitty C alone", true, {{0, "\x1b[99u"}}, 0, {0x2E}},
    };
    for (const auto& key_case : not_interrupts) {
        SCOPED_TRACE(key_case.note);
        KeyParserOutput out;
        EXPECT_EQ(run(key_case, out), key_case.scan_codes);
        EXPECT_FALSE(out.interrupt);
    }
}

TEST(TerminalKeys, RepliesToTheProtocolQueriesAreReported)
{
    KeyParser parser;
    KeyParserOutput out;
    // Split where a read may split them.
    key_parser_feed(parser, "\x1b[?", 0, out);
    // Finishes the first reply and opens a second in the same read, so the parser must go on
    // straight after the "u" with what is left.
    key_parser_feed(parser, "0u\x1b[?62;4", 1, out);
    EXPECT_EQ(out.keyboard_flags, 0);
    // The attributes reply counts only once its final "c" is in; its parameters alone prove
    // nothing.
    EXPECT_FALSE(out.device_attributes);
    key_parser_feed(parser, "c", 2, out);
    EXPECT_TRUE(out.device_attributes);
    // A separate output, so the 11 can only come from this feed. It is the sum 1 + 2 + 8 of the
    // kitty protocol's flag bits.
    KeyParserOutput pushed;
    key_parser_feed(parser, "\x1b[?11u", 3, pushed);
    EXPECT_EQ(pushed.keyboard_flags, 11);
    EXPECT_TRUE(pushed.scan_codes.empty());
}

TEST(TerminalKeys, TheDeadlineIsTheNextThingTimeWillDo)
{
    KeyParser parser;
    KeyParserOutput out;
    // -1 stands for nothing pending: no wait for the rest of an ESC and no key held.
    EXPECT_EQ(key_parser_deadline(parser), -1);
    // Starting at 1000 rather than 0 shows that the deadline is a time on the caller's clock, not
    // a remaining wait.
    key_parser_feed(parser, "\x1b", 1000, out);
    EXPECT_EQ(key_parser_deadline(parser), 1000 + escape_wait_ms);
    // Advancing exactly to the deadline is enough to reach it. Esc goes down at that moment and
    // its hold is counted from there, not from when the byte arrived.
    key_parser_advance(parser, 1000 + escape_wait_ms, out);
    EXPECT_EQ(key_parser_deadline(parser), 1000 + escape_wait_ms + legacy_hold_ms);
    key_parser_advance(parser, 2000, out);
    EXPECT_EQ(key_parser_deadline(parser), -1);
    EXPECT_EQ(out.scan_codes, (std::vector<std::uint8_t>{0x01, 0x81}));
}

// The answers to the palette and synchronized-output queries, however a read splits them, are
// reported and never typed; Alt and ] stays a key.
TEST(TerminalKeys, PaletteAndSynchronizedOutputRepliesAreNoKeys)
{
    KeyParser parser;
    KeyParserOutput out;
    // The first reply ends with BEL; the second is cut inside its index, so 1 and 5 from two reads
    // must join to 15.
    key_parser_feed(parser, "\x1b]4;0;rgb:0000/0000/0000\x07\x1b]4;1", 0, out);
    key_parser_feed(parser, "5;rgb:ffff/ff", 1, out);
    key_parser_feed(parser, "ff/ffff\x1b", 2, out);
    // One palette reply may carry several index and colour pairs, here 3 and 4, and each becomes
    // an entry of its own.
    key_parser_feed(parser, "\\\x1b]4;3;rgb:cd/00/00;4;#0000ee\x1b\\\x1b[?2026;2$y", 3, out);
    EXPECT_TRUE(out.scan_codes.empty());
    // Stops the test on a wrong count, since the loop below indexes the list up to the fourth
    // entry.
    ASSERT_EQ(out.palette_colours.size(), 4u);
    // Entries come in order of arrival with the colour text as it was sent: the short
    // "rgb:cd/00/00" is not widened.
    const std::vector<std::pair<int, std::string>> wanted{
        {0, "rgb:0000/0000/0000"}, {15, "rgb:ffff/ffff/ffff"}, {3, "rgb:cd/00/00"}, {4, "#0000ee"}};
    for (std::size_t index = 0; index < wanted.size(); ++index) {
        EXPECT_EQ(out.palette_colours[index].index, wanted[index].first);
        EXPECT_EQ(out.palette_colours[index].spelling, wanted[index].second);
    }
    EXPECT_EQ(out.synchronized_output, 2);

    // Mode 2027 is not the one asked about, so its answer leaves the state at -1, which is
    // distinct from a reported 0.
    const std::vector<std::pair<std::string, int>> mode_replies{
        {"\x1b[?2026;0$y", 0}, {"\x1b[?2026;4$y", 4}, {"\x1b[?2027;1$y", -1}};
    for (const auto& [reply, state] : mode_replies) {
        // Drops the ESC, so a failure message printed on a terminal does not carry a live control
        // sequence.
        SCOPED_TRACE(reply.substr(1));
        KeyParserOutput mode;
        key_parser_feed(parser, reply, 4, mode);
        EXPECT_EQ(mode.synchronized_output, state);
        EXPECT_TRUE(mode.scan_codes.empty());
    }

    KeyParserOutput typed;
    // Begins with the same two bytes as a palette reply; only the next byte, a letter instead of a
    // digit, tells them apart.
    key_parser_feed(parser, "\x1b]a", 5, typed);
    key_parser_advance(parser, 1000, typed);
    // Alt and ], then a, all held by the hold rule and let go newest first.
    EXPECT_EQ(typed.scan_codes, (std::vector<std::uint8_t>{0x38, 0x1B, 0x1E, 0x9E, 0x9B, 0xB8}));
}

TEST(TerminalKeys, TheListenersFunctionKeysNeverReachTheMachine)
{
    struct ListenerCase {
        const char* note;
        bool releases_reported;
        std::string bytes;
        // Make codes only: a repeat adds another 0x3F, a release adds nothing.
        std::vector<std::uint8_t> presses;
    };
    const ListenerCase cases[] = {
        {"legacy F5, F6 and F7", false, "\x1b[15~\x1b[17~\x1b[18~", {0x3F, 0x40, 0x41}},
        {"kitty: a press, a repeat, a release",
         true,
         "\x1b[15~\x1b[15;1:2~\x1b[15;1:3~",
         {0x3F, 0x3F}},
        {"F4 and F8 stay the machine's", false, "\x1bOS\x1b[19~", {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.note);
        KeyParser parser;
        parser.releases_reported = row.releases_reported;
        KeyParserOutput out;
        key_parser_feed(parser, row.bytes, 0, out);
        // Runs well past the hold, so a break code that leaked from a legacy function key would be
        // in the output by now.
        key_parser_advance(parser, 1000, out);
        EXPECT_EQ(out.listener_presses, row.presses);
        for (const std::uint8_t code : out.scan_codes) {
            // The mask removes the break bit, so 0xBF is caught as F5 just like 0x3F. The braces
            // make the code print as a number, not a character.
            EXPECT_TRUE((code & 0x7F) < 0x3F || (code & 0x7F) > 0x41) << int{code};
        }
        // Each row holds either listener keys alone or machine keys alone, so exactly one list may
        // be filled. This also keeps the loop above from passing on an empty list for F4 and F8.
        EXPECT_EQ(out.scan_codes.empty(), !row.presses.empty());
    }
}

// While the demo runs, the viewer's keys become its actions and never scan codes, in either
// protocol; the setup screens (viewer keys off) get the arrows as keys. A key the machine saw go
// down stays the machine's until it comes up.
TEST(TerminalKeys, TheViewersKeysAreActionsWhileTheDemoRuns)
{
    struct Step {
        std::int64_t at_ms;
        // Whether viewer keys are on when these bytes arrive. Being set per step, it can change
        // while a key is down, as when a screen gives way to the demo.
        bool viewer_keys;
        std::string bytes;
    };
    struct ViewerCase {
        const char* note;
        bool releases_reported;
        std::vector<Step> steps;
        std::vector<ViewerAction> actions;
        std::vector<std::uint8_t> scan_codes;
    };
    using enum ViewerAction;
    // Some rows turn on hold times. Ctrl+P at 0 and Alt+P at 10 share the P, whose hold is renewed
    // to 160: Ctrl comes up alone at 150, then Alt and P at 160. The Right arrow carried over from
    // the setup screens at 0 and 50 is let go at 200, so the one at 400 is a new press and becomes
    // forward. With releases reported, the end of a hold plays no part and only the release frees
    // the key.
    const ViewerCase cases[] = {
        // ---- legacy bytes ----
        {"p, P and Pause pause",
         false,
         {{0, true, "pP\x1b[57362u"}},
         {toggle_pause, toggle_pause, toggle_pause},
         {}},
        {"'.', '[' and ']'", false, {{0, true, ".[]"}}, {step, previous_part, next_part}, {}},
        {"the arrows, normal and application mode",
         false,
         {{0, true, "\x1b[D\x1b[C\x1bOD\x1bOC"}},
         {back, forward, back, forward},
         {}},
        {"PageUp, PageDown, Home in three spellings, F12",
         false,
         {{0, true, "\x1b[5~\x1b[6~\x1b[H\x1bOH\x1b[1~\x1b[24~"}},
         {previous_part, next_part, beginning, beginning, beginning, screenshot},
         {}},
        {"Ctrl+P and Alt+P stay keys",
         false,
         {{0, true, "\x10"}, {10, true, "\x1bp"}},
         {},
         {0x1D, 0x19, 0x38, 0x19, 0x9D, 0xB8, 0x99}},
        {"the demo's keys still reach it",
         false,
         {{0, true, "\x1b[57413u "}},
         {},
         {0x4E, 0x39, 0xB9, 0xCE}},
        {"the setup screens get the arrows and p",
         false,
         {{0, false, "\x1b[Dp"}},
         {},
         {0xE0, 0x4B, 0x19, 0x99, 0xE0, 0xCB}},
        {"an arrow held from the setup screens stays theirs, then a new press is the viewer's",
         false,
         {{0, false, "\x1b[C"}, {50, true, "\x1b[C"}, {400, true, "\x1b[C"}},
         {forward},
         {0xE0, 0x4D, 0xE0, 0x4D, 0xE0, 0xCD}},
        // ---- kitty, with releases ----
        {"p press and release", true, {{0, true, "\x1b[112u\x1b[112;1:3u"}}, {toggle_pause}, {}},
        {"Shift+P, its Shift a key of its own",
         true,
         {{0, true, "\x1b[57441;2u\x1b[112;2u\x1b[112;2:3u\x1b[57441;2:3u"}},
         {toggle_pause},
         {0x2A, 0xAA}},
        {"a held P pauses once, a held Left goes on going back",
         true,
         {{0, true, "\x1b[112u\x1b[112;1:2u\x1b[112;1:3u\x1b[D\x1b[1;1:2D\x1b[1;1:3D"}},
         {toggle_pause, back, back},
         {}},
        {"Pause, '.', '[', ']', PageUp, PageDown, Home, F12",
         true,
         {{0, true,
           "\x1b[57362u\x1b[57362;1:3u\x1b[46u\x1b[91u\x1b[93u\x1b[5~\x1b[6~\x1b[H\x1b[24~"}},
         {toggle_pause, step, previous_part, next_part, previous_part, next_part, beginning,
          screenshot},
         {}},
        {"Ctrl+Left stays a key",
         true,
         {{0, true, "\x1b[57442;5u\x1b[1;5D\x1b[1;5:3D"}},
         {},
         {0x1D, 0xE0, 0x4B, 0xE0, 0xCB}},
        {"Right pressed in the setup screens comes up as the machine's",
         true,
         {{0, false, "\x1b[C"},
          {50, true, "\x1b[1;1:2C"},
          {90, true, "\x1b[1;1:3C"},
          {100, true, "\x1b[C\x1b[1;1:3C"}},
         {forward},
         {0xE0, 0x4D, 0xE0, 0x4D, 0xE0, 0xCD}},
        {"a viewer key's release after the demo ended is no key",
         true,
         {{0, true, "\x1b[C"}, {50, false, "\x1b[1;1:3C"}},
         {forward},
         {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.note);
        KeyParser parser;
        parser.releases_reported = row.releases_reported;
        KeyParserOutput out;
        for (const auto& step : row.steps) {
            // Changed on the same parser between feeds, so keys already down keep the owner that
            // took their press.
            parser.viewer_keys = step.viewer_keys;
            key_parser_feed(parser, step.bytes, step.at_ms, out);
        }
        // The last step in the table is at 400, so its hold would end by 550 and each legacy break
        // code is out before the comparison.
        key_parser_advance(parser, 1000, out);
        EXPECT_EQ(out.viewer_actions, row.actions);
        // Comparing both lists catches a viewer key that acts and is typed as well, and one that
        // leaves a stray break code behind.
        EXPECT_EQ(out.scan_codes, row.scan_codes);
    }
}
