/*
 * Checks qx::parse_settings, which turns pairs of name and value into a settings object, or
 * returns nothing and leaves a message in the caller's error string. The first tests pin the
 * defaults and the accepted spellings; the later ones pin which values are refused and how the
 * message reads. The table of display backends is run through the same parser, so a backend's name
 * and the choice it parses to cannot drift apart.
 */
#include "platform/core/settings.h"

#include <gtest/gtest.h>

#include "platform/display/display.h"

namespace {

TEST(Settings, DefaultsServeADesktop) {
    std::string error;
    auto s = qx::parse_settings({}, error);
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
    // Shot times are given in milliseconds and kept in whole nanoseconds: 100.5 becomes
    // 100'500'000, and 300.0000001 lands on the same 300'000'000 as the two plain 300s, so four
    // entries leave two.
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
    // The word max is stored as a factor of 0, although the text "0" is itself refused.
    EXPECT_EQ(m->speed_factor, 0.0);
}

TEST(Settings, RefusesMalformedValuesNamingTheSetting) {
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
        // Searching backwards from position 0 can match nowhere else, so this asks whether the
        // message starts with the setting's name.
        EXPECT_EQ(error.rfind(name, 0), 0u) << error;
    }
}

// Each backend of the table is the one its QX_VIDEO name chooses.
TEST(Settings, EachDisplayBackendIsChosenByItsName) {
    ASSERT_EQ(qx::display_backends().size(), 3u);
    for (const qx::DisplayBackend& backend : qx::display_backends()) {
        std::string error;
        const auto s = qx::parse_settings({{"QX_VIDEO", backend.name}}, error);
        ASSERT_TRUE(s) << backend.name << ": " << error;
        EXPECT_EQ(s->video, backend.choice) << backend.name;
        // Addresses are compared, so the lookup must return the table's own entry; two entries
        // sharing a choice would fail here.
        EXPECT_EQ(&qx::display_backend(backend.choice), &backend);
    }
}

TEST(Settings, ARefusalShowsTheValueOnOneLineWithItsControlsEscaped) {
    const struct {
        const char* name;
        const char* value;
        // The quoted text expected in the message. For a list it is the bad item alone: "1,2\r"
        // shows '2\r'.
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
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // count as controls.
        for (char ch : error)
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << error;
    }
}

}  // namespace
