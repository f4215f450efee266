/*
 * Checks how qx::parse_settings turns a list of name and value pairs into a settings object, or
 * refuses it with a message. Each test builds its list in place and passes its own error string,
 * so no state is carried from one test to the next. The first tests read an empty list and then a
 * full one. Later ones pin which speed factors are taken, what a refusal says and which setting it
 * names. One test ties the QX_VIDEO names to the display backend table, so the two have to change
 * together.
 */
#include "platform/core/settings.h"

#include <gtest/gtest.h>

#include "platform/display/display.h"

namespace {

using namespace std::string_literals;

TEST(Settings, DefaultsServeADesktop) {
    std::string error;
    auto s = qx::parse_settings({}, error);
    // ASSERT rather than EXPECT, because a refusal leaves nothing to dereference in the lines
    // below.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->video, qx::VideoChoice::Auto);
    EXPECT_EQ(s->speed_factor, 1.0);
    EXPECT_EQ(s->clock, qx::ClockKind::Real);
    EXPECT_FALSE(s->keys);
    EXPECT_EQ(s->shot_dir, ".");
    EXPECT_EQ(s->ports, qx::PortsKind::Direct);
    EXPECT_EQ(s->com2, "/dev/ttyS1");
    EXPECT_EQ(s->record_timing, qx::RecordTiming::Browser);
}

TEST(Settings, ReadsEveryValue) {
    std::string error;
    // Shot times are given in milliseconds and kept in nanoseconds: 100.5 becomes 100'500'000. The
    // entry 300.0000001 is 300'000'000.1 ns, which lands on the same nanosecond as 300, so
    // duplicates have to be judged after the conversion, not on the text.
    auto s = qx::parse_settings({{"QX_VIDEO", "none"},
                                 {"QX_SPEED", "2.5"},
                                 {"QX_CLOCK", "virtual"},
                                 {"QX_KEYS", "10:a"},
                                 {"QX_SHOT", "/tmp/s"},
                                 {"QX_SHOT_AT", "300,100.5,300,300.0000001"},
                                 {"QX_PORTS", "sim"},
                                 {"QX_COM2", "/dev/pts/9"},
                                 {"QX_RECORD", "run.gif"},
                                 {"QX_RECORD_TIMING", "Exact"}},
                                error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->video, qx::VideoChoice::None);
    EXPECT_EQ(s->speed_factor, 2.5);
    EXPECT_EQ(s->clock, qx::ClockKind::Virtual);
    EXPECT_EQ(*s->keys, "10:a");
    EXPECT_EQ(s->shot_dir, "/tmp/s");
    // Sorted, and a time given more than once is taken once.
    EXPECT_EQ(s->shot_at_ns, (std::vector<int64_t>{100'500'000, 300'000'000}));
    EXPECT_EQ(s->ports, qx::PortsKind::Sim);
    EXPECT_EQ(s->com2, "/dev/pts/9");
    EXPECT_EQ(*s->record_path, "run.gif");
    EXPECT_EQ(s->record_timing, qx::RecordTiming::Exact);
    auto m = qx::parse_settings({{"QX_SPEED", "max"}}, error);
    ASSERT_TRUE(m);
    // Zero stands for max here, so a typed factor of 0 has to be refused; the two could not be
    // told apart afterwards.
    EXPECT_EQ(m->speed_factor, 0.0);
}

// A factor as the refusal offers them, "from 1/64 to 64": a number, or a fraction of two.
TEST(Settings, ASpeedFactorIsANumberOrAFraction) {
    const std::pair<const char*, double> taken[] = {
        {"2", 2.0},         {"0.5", 0.5},    {"1/2", 0.5},   {"3/4", 0.75},
        {"1/64", 1.0 / 64}, {"64", 64.0},    {"64/1", 64.0}, {"0.5/0.25", 2.0},
        {"1/0.5", 2.0},     {"PERIOD", 1.0}, {"Max", 0.0},
    };
    for (const auto& [value, factor] : taken) {
        std::string error;
        const auto s = qx::parse_settings({{"QX_SPEED", value}}, error);
        ASSERT_TRUE(s) << value << ": " << error;
        // An exact comparison of doubles works because each expected factor is a binary fraction,
        // such as 0.75 or 1/64, and carries no rounding.
        EXPECT_EQ(s->speed_factor, factor) << value;
    }
    // 1/65 and 65/1 lie just outside the two bounds. -1/-2 would come to 0.5, which is in range,
    // so checking the quotient alone is not enough: the signs of the parts count too.
    const char* refused[] = {"1/65",  "65/1", "1/0",  "0/1",   "/2",      "1/",   "1/2/3",
                             "-1/-2", "1/-2", "1//2", "1/nan", "inf/inf", "1 /2", "half"};
    for (const char* value : refused) {
        std::string error;
        EXPECT_FALSE(qx::parse_settings({{"QX_SPEED", value}}, error)) << value;
        EXPECT_EQ(error, "QX_SPEED: unknown value '"s + value +
                             "' (use period, max or a factor from 1/64 to 64, such as 2)");
    }
}

// A refusal of a named choice offers the choices, never a second spelling of one.
TEST(Settings, ARefusedChoiceNamesTheChoicesOffered) {
    const std::pair<const char*, const char*> cases[] = {
        {"QX_VIDEO", "QX_VIDEO: unknown value 'x' (use sdl, tty or none)"},
        {"QX_CLOCK", "QX_CLOCK: unknown value 'x' (use real or virtual)"},
        {"QX_PORTS", "QX_PORTS: unknown value 'x' (use direct or sim)"},
        {"QX_PIXELS", "QX_PIXELS: unknown value 'x' (use 4:3 or square)"},
        {"QX_RECORD_TIMING", "QX_RECORD_TIMING: unknown value 'x' (use browser or exact)"},
    };
    for (const auto& [name, refusal] : cases) {
        std::string error;
        EXPECT_FALSE(qx::parse_settings({{name, "x"}}, error)) << name;
        EXPECT_EQ(error, refusal);
    }
    // and takes that spelling all the same, in any case
    std::string error;
    const auto s = qx::parse_settings({{"QX_PIXELS", "Period"}}, error);
    ASSERT_TRUE(s) << error;
    EXPECT_FALSE(s->square_pixels);
    EXPECT_TRUE(qx::parse_settings({{"QX_PIXELS", "SQUARE"}}, error)->square_pixels);
}

// Of several malformed settings, the first in the table's order is the one refused.
TEST(Settings, OneMalformedValueRefusesAll) {
    std::string error;
    // The valid QX_VIDEO does not rescue the rest, and the message names the clock alone although
    // io is malformed as well.
    EXPECT_FALSE(qx::parse_settings(
        {{"QX_VIDEO", "none"}, {"QX_CLOCK", "fake"}, {"QX_PORTS", "io"}}, error));
    EXPECT_EQ(error, "QX_CLOCK: unknown value 'fake' (use real or virtual)");
}

TEST(Settings, RefusesMalformedValuesNamingTheSetting) {
    // 1e-300 is positive yet far below 1/64. A nan compares false with both bounds, so a check
    // that only asks "too small or too large" would let it through.
    const std::pair<const char*, const char*> cases[] = {
        {"QX_VIDEO", "x11"},          {"QX_SPEED", "fast"},   {"QX_SPEED", "0"},
        {"QX_SPEED", "-2"},           {"QX_CLOCK", "fake"},   {"QX_KEYS", "10"},
        {"QX_SHOT_AT", "1,x"},        {"QX_SHOT_AT", "-4"},   {"QX_PORTS", "io"},
        {"QX_PIXELS", "wide"},        {"QX_SPEED", "1e-300"}, {"QX_SPEED", "100"},
        {"QX_SPEED", "nan"},          {"QX_SHOT_AT", "nan"},  {"QX_SHOT_AT", "inf"},
        {"QX_RECORD_TIMING", "70hz"},
    };
    for (const auto& [name, value] : cases) {
        std::string error;
        EXPECT_FALSE(qx::parse_settings({{name, value}}, error)) << name << "=" << value;
        // rfind from position 0 can match only at the very start, so this tests that the message
        // begins with the setting's name.
        EXPECT_EQ(error.rfind(name, 0), 0u) << error;
    }
}

// Each backend of the table is the one its QX_VIDEO name chooses.
TEST(Settings, EachDisplayBackendIsChosenByItsName) {
    // A backend added to the table needs this count raised, and its name accepted by
    // parse_settings.
    ASSERT_EQ(qx::display_backends().size(), 3u);
    for (const qx::DisplayBackend& backend : qx::display_backends()) {
        std::string error;
        const auto s = qx::parse_settings({{"QX_VIDEO", backend.name}}, error);
        ASSERT_TRUE(s) << backend.name << ": " << error;
        EXPECT_EQ(s->video, backend.choice) << backend.name;
        // Addresses are compared, so the lookup has to return the table's own entry, not an equal
        // copy.
        EXPECT_EQ(&qx::display_backend(backend.choice), &backend);
    }
}

TEST(Settings, ARefusalShowsTheValueOnOneLineWithItsControlsEscaped) {
    // In a list only the offending item is quoted: "1,2\r" is shown as '2\r', without the 1.
    const struct {
        const char* name;
        const char* value;
        const char* shown;
    } cases[] = {
        {"QX_VIDEO", "tty\n", "'tty\\n'"},
        {"QX_CLOCK", "\x1b[31mreal", "'\\x1b[31mreal'"},
        {"QX_SHOT_AT", "1,2\r", "'2\\r'"},
        {"QX_KEYS", "10:a,\x1b]2;t\x07", "'\\x1b]2;t\\x07'"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(qx::parse_settings({{c.name, c.value}}, error)) << c.name;
        EXPECT_NE(error.find(c.shown), std::string::npos) << error;
        // The cast matters where char is signed: a byte of 0x80 or more would be negative and
        // wrongly count as below 0x20.
        for (char ch : error)
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << error;
    }
}

}  // namespace
