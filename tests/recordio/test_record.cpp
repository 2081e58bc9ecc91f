#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "recordio/record.h"

using namespace kreno::recordio;

namespace {

struct Case {
    std::string dir, type, tmpl, input, expected;
};

std::vector<Case> load_cases() {
    std::ifstream in(KRENO_TEST_DATA "/recordio/data/record-format-cases.tsv");
    std::vector<Case> cases;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string x;
        while (std::getline(ss, x, '\t')) f.push_back(x);
        if (f.size() != 5) {
            ADD_FAILURE() << "record-format-cases.tsv:" << number << ": " << f.size() << " fields, not 5: " << line;
            continue;
        }
        cases.push_back({f[0], f[1], f[2], f[3], f[4]});
    }
    return cases;
}

std::string strip_bars(const std::string& s) { return s.substr(1, s.size() - 2); }

double parse_value(const std::string& s) {
    if (s == "NaN") return std::nan("");
    if (s == "+Inf") return INFINITY;
    if (s == "-Inf") return -INFINITY;
    return std::strtod(s.c_str(), nullptr);
}

}  // namespace

// Every reference rendering of a single field, written and read.
TEST(RecordFormatTable, EveryRow) {
    auto cases = load_cases();
    ASSERT_EQ(cases.size(), 318u);  // every row of the table, none lost
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir + " " + c.type + " " + c.tmpl + " " + c.input);
        Format fmt(c.tmpl);
        if (c.dir == "write") {
            std::vector<std::string> recs;
            if (c.type == "int32") recs = render(fmt, {std::atoi(c.input.c_str())});
            else if (c.type == "real32") recs = render(fmt, {static_cast<float>(parse_value(c.input))});
            else recs = render(fmt, {parse_value(c.input)});
            ASSERT_EQ(recs.size(), 1u);
            EXPECT_EQ(recs[0], strip_bars(c.expected));
        } else {
            Units io;
            io.attach_text(5, strip_bars(c.input) + "\n", "case");
            if (c.expected == "ERROR") {
                int i = 0;
                float f = 0;
                if (c.type == "int32") EXPECT_THROW(io.read(5, fmt, {&i}), IoError);
                else EXPECT_THROW(io.read(5, fmt, {&f}), IoError);
            } else if (c.type == "int32") {
                int i = -7;
                io.read(5, fmt, {&i});
                EXPECT_EQ(i, std::atoi(c.expected.c_str()));
            } else {
                float f = -7;
                io.read(5, fmt, {&f});
                EXPECT_EQ(std::bit_cast<std::uint32_t>(f),
                          static_cast<std::uint32_t>(std::strtoul(c.expected.c_str(), nullptr, 16)));
            }
        }
    }
}

TEST(RecordWrite, TemplatesOfTheReport) {
    struct Row {
        const char* tmpl;
        std::vector<Out> list;
        std::vector<std::string> expected;
    };
    Word ti{'A', 'B', 'C', 'D'};
    std::vector<Row> rows = {
        // carriage control is text; repeat counts on text
        {"(1H1,///,' PROGRAM',2('**'))", {}, {"1", "", "", " PROGRAM****"}},
        // trailing X writes nothing
        {"(10X,'(',2I2,' )  Z= ',F10.5,5X,'H= ',F10.5,                 5X)",
         {2, 1, 1.625f, -0.5f},
         {"          ( 2 1 )  Z=    1.62500     H=   -0.50000"}},
        // after the last item, text goes on up to the next data descriptor
        {"(//,' *****',I3,'TH POINT *****  ( K(X), K(Y), K(Z) ) = (',  2(F7.3,','),F7.3,')')",
         {1, 0.0f, 0.5f, -1.0f},
         {"", "", " *****  1TH POINT *****  ( K(X), K(Y), K(Z) ) = (  0.000,  0.500, -1.000)"}},
        {"(' (',4I2,') ',12F10.5)", {1, 2, 1, -1, 0.5f}, {" ( 1 2 1-1)    0.50000"}},
        // a longer list restarts the template on a new record
        {"(3F4.1)", {1.0f, 2.0f, 3.0f, 4.0f}, {" 1.0 2.0 3.0", " 4.0"}},
        // nH text keeps blanks and commas; a slash may stand without commas
        {"(1H , 34H PROGRAMM OR DATA MISSED AT FAMAKE )", {}, {"  PROGRAMM OR DATA MISSED AT FAMAKE"}},
        {"(1H0,'X=',I5,' A.' /1H ,'B.' )", {3}, {"0X=    3 A.", " B."}},
        {"(5X,5A4,'|')", {ti, ti}, {"     ABCDABCD"}},
        {"(/,I3,'TH UNIT',3(/,5X,'(',3F10.5,' )',5X,'(',F10.5,' )'))",
         {1, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f},
         {"", "  1TH UNIT", "     (   1.00000   0.00000   0.00000 )     (   0.00000 )",
          "     (   0.00000   1.00000   0.00000 )     (   0.00000 )",
          "     (   0.00000   0.00000   1.00000 )     (   0.50000 )"}},
        // a real under I: its integer part when that fits 32 bits, else asterisks
        {"(4I4)", {2.9f, -7.5, 1e30, 1e30f}, {"   2  -7********"}},
        {"(2I12)", {2147483647.0, -2147483648.5}, {"  2147483647 -2147483648"}},
        {"(2I4)", {std::nan(""), -std::numeric_limits<double>::infinity()}, {"********"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tmpl);
        EXPECT_EQ(render(Format(r.tmpl), r.list), r.expected);
    }
}

TEST(RecordRead, RecordsAndErrors) {
    Units io;
    io.attach_text(5, "  12 1.5\r\n\n   3\n   4\n 1 2 3 4 5\n 6 7\n", "kreno.dat");
    int a = 0, b = 0;
    float x = 0, y = 0;
    io.read(5, Format("(I4,F4.0,F4.0)"), {&a, &x, &y});  // short record, CR ignored
    EXPECT_EQ(a, 12);
    EXPECT_EQ(x, 1.5f);
    EXPECT_EQ(y, 0.0f);
    io.read(5, Format("(I4)"), {&a});  // blank line is a record of blanks
    EXPECT_EQ(a, 0);
    io.read(5, Format("(I4)"), {&a, &b});  // statement starts a new record; the list restarts the template
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4);
    float v[7];
    io.read(5, Format("(5F2.0)"), {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]});
    EXPECT_EQ(v[4], 5.0f);
    EXPECT_EQ(v[5], 6.0f);
    EXPECT_EQ(v[6], 7.0f);
    EXPECT_EQ(io.where(5), "kreno.dat:6");
    try {
        io.read(5, Format("(I4)"), {&a});
        FAIL();
    } catch (const IoError& e) {
        EXPECT_EQ(std::string(e.what()), "kreno.dat:7: end of file where a record was expected (template (I4))");
    }
    Units io2;
    io2.attach_text(5, "   1     1.2.3\n", "kreno.dat");
    try {
        io2.read(5, Format("(I4,1X,3F10.0)"), {&a, &x});
        FAIL();
    } catch (const IoError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "kreno.dat:1: columns 6-15: \"1.2.3\" is not a number (template (I4,1X,3F10.0))");
    }
}

// With a named card the message names card and field, shows the card with a
// marker under the field's columns and says what usually went wrong.
TEST(RecordRead, NamedCardMessages) {
    static constexpr const char* fields[] = {"N", "X", "Y"};
    const std::string tail = "\n  (template (I4,1X,2F10.0); docs/deck-format.md describes every card)";
    struct Row {
        std::string text, expected;
    };
    const Row rows[] = {
        {"   1 abc\n",
         "d:1: columns 6-15: atom card 2, X: \"abc\" is not a number\n       1 abc\n         ^^^^^^^^^^\n  hint" +
             tail},
        {"   1\t0.5 0.5\n",
         "d:1: columns 6-15: atom card 2, X: \"0.5 0.5\" is not a number\n       1>0.5 0.5\n         ^^^^^^^^^^\n"
         "  column 5 holds a tab character (shown as >), each counting as one column and shifting the fields after "
         "it: type spaces instead\n"
         "  the field holds more than one number\n"
         "  cards are fixed-column: X is read from columns 6-15 only, and every number must stand within its own "
         "columns\n  hint" +
             tail},
        {"  1.5\n",
         "d:1: columns 1-4: atom card 2, N: \"1.\" is not a number\n      1.5\n    ^^^^\n"
         "  a number runs on past column 4\n"
         "  cards are fixed-column: N is read from columns 1-4 only, and every number must stand within its own "
         "columns\n  hint" +
             tail},
        {"", "d:1: end of file: atom card 2 expected\n  hint" + tail},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        Units io;
        io.attach_text(5, r.text, "d");
        int n = 0;
        float x = 0, y = 0;
        try {
            io.read(5, Format("(I4,1X,2F10.0)"), {&n, &x, &y}, Card{"atom card 2", fields, "hint"});
            ADD_FAILURE() << "read";
        } catch (const IoError& e) {
            EXPECT_EQ(std::string(e.what()), r.expected);
        }
    }
}

// An F field read into an integer item takes its integer part only when it
// fits; otherwise the read fails naming the columns.
TEST(RecordRead, RealFieldIntoIntegerItem) {
    struct Row {
        const char* card;
        int value;           // when the read succeeds
        const char* error;   // else the message
    };
    const std::vector<Row> rows = {
        {"      2.75", 2, nullptr},
        {"   -2.0E9", -2000000000, nullptr},
        {"      1E35", 0, "deck:1: columns 1-10: \"1E35\" does not fit an integer item (template (F10.0))"},
        {"  -3.0E+10", 0, "deck:1: columns 1-10: \"-3.0E+10\" does not fit an integer item (template (F10.0))"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.card);
        Units io;
        io.attach_text(5, std::string(r.card) + "\n");
        int v = -1;
        if (!r.error) {
            io.read(5, Format("(F10.0)"), {&v});
            EXPECT_EQ(v, r.value);
            continue;
        }
        try {
            io.read(5, Format("(F10.0)"), {&v});
            FAIL() << v;
        } catch (const IoError& e) {
            EXPECT_EQ(std::string(e.what()), r.error);
        }
    }
}

// peek shows the next record without taking it; skip takes it.
TEST(RecordRead, PeekAndSkip) {
    Units io;
    io.attach_text(5, "       2.0\n1001\n", "kreno.dat");
    ASSERT_TRUE(io.peek(5));
    EXPECT_EQ(*io.peek(5), "       2.0");
    io.skip(5);
    int k = 0;
    io.read(5, Format("(I4)"), {&k});
    EXPECT_EQ(k, 1001);
    EXPECT_FALSE(io.peek(5));
}

TEST(RecordUnits, NeverWritesInputNorReadsOutput) {
    Units io;
    io.attach_text(5, "1\n", "kreno.dat");
    io.capture(6);
    int a = 0;
    EXPECT_THROW(io.write(5, Format("(I4)"), {1}), IoError);
    EXPECT_THROW(io.read(6, Format("(I4)"), {&a}), IoError);
    io.write(-3, Format("(I4)"), {1});  // a negative unit writes nothing
    io.write(6, Format("('A',I2)"), {7});
    EXPECT_EQ(io.captured(6), "A 7\n");
}

// An output file ends with exactly what the run wrote to it, whatever was
// there before: longer or shorter old content, one byte, nothing, or the
// file reached through a symbolic link or a second hard link (both written
// through, the file itself kept, as a cut to zero length keeps it).
TEST(RecordUnits, OutputFileHoldsExactlyWhatWasWritten) {
    struct Row {
        const char* what;
        bool exists;
        std::string old, records;  // records: one per line written
    };
    const Row rows[] = {
        {"no file", false, "", "A\nBC\n"},
        {"longer old content", true, std::string(10000, 'x') + "\n", " 1\n"},
        {"shorter old content", true, "x", "first\nsecond\n"},
        {"old content, nothing written", true, "old report\n", ""},
        {"one old byte, nothing written", true, "x", ""},
        {"empty old file, nothing written", true, "", ""},
    };
    char tmpl[] = "/tmp/kreno-units-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // How "out", the unit's file, reaches the file written ("target"): it is
    // the file, a symbolic link to it, or a second name of it.
    enum class Via { file, symlink, hard_link };
    for (const Via via : {Via::file, Via::symlink, Via::hard_link}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::to_string(static_cast<int>(via)) + ": " + r.what);
            const std::string name = dir + "/out", target = via == Via::file ? name : dir + "/target";
            std::remove(name.c_str());
            std::remove(target.c_str());
            if (r.exists || via == Via::hard_link) std::ofstream(target, std::ios::binary) << r.old;
            if (via == Via::symlink) {
                ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
            }
            if (via == Via::hard_link) {
                ASSERT_EQ(link(target.c_str(), name.c_str()), 0);
            }
            struct stat before {};
            const bool had = stat(target.c_str(), &before) == 0;
            {
                Units io;
                io.set_folder(dir);
                io.connect_output(7, "out");
                std::istringstream lines(r.records);
                for (std::string l; std::getline(lines, l);) io.write_text(7, l);
            }
            EXPECT_EQ(slurp(target), r.records);
            EXPECT_EQ(slurp(name), r.records);
            struct stat after {};
            ASSERT_EQ(stat(target.c_str(), &after), 0);
            if (had) {
                EXPECT_EQ(after.st_ino, before.st_ino);  // written in place, not replaced
            }
        }
    }
    std::remove((dir + "/target").c_str());
    std::remove((dir + "/out").c_str());
    rmdir(dir.c_str());
}

TEST(RecordFormat, RejectsBadTemplates) {
    for (const char* t : {"I4", "(I4", "(Q4)", "(F10)", "(3H12)", "('abc)"}) {
        SCOPED_TRACE(t);
        EXPECT_THROW(Format{t}, std::invalid_argument);
    }
}

// Fw.d fields against C's printf ("%#.*f"), the way they were once made:
// random values over every binary exponent a report meets, exact decimal
// ties (k + 1/2)·10^-d, negative zero, and values that fill the field
// exactly, for d = 0..9.
namespace {
std::string printf_real(double v, int width, int decimals) {
    char buf[400];
    const int n = std::snprintf(buf, sizeof buf, "%#.*f", decimals, v);
    if (n < 0 || n >= static_cast<int>(sizeof buf) || n > width + 1) return std::string(static_cast<std::size_t>(width), '*');
    std::string s(buf, static_cast<std::size_t>(n));
    if (static_cast<int>(s.size()) > width) {
        const std::size_t zero = s[0] == '-' ? 1 : 0;
        if (s.size() > zero + 1 && s[zero] == '0' && s[zero + 1] == '.') s.erase(zero, 1);
    }
    if (static_cast<int>(s.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
    return std::string(static_cast<std::size_t>(width - static_cast<int>(s.size())), ' ') + s;
}
}  // namespace

TEST(RecordWrite, RealFieldsEqualPrintfDigitForDigit) {
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    auto next = [&] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return state;
    };
    long compared = 0;
    for (int d = 0; d <= 9; ++d) {
        const int w = d + 8;
        std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, 1e-300, -1e-300, 9.999999999, 99999.5};
        const double scale = std::pow(10.0, -d);
        for (int k = -2000; k <= 2000; ++k) values.push_back((k + 0.5) * scale);  // decimal ties, as near as binary allows
        for (int j = 1; j <= 14; ++j)  // exact ties: odd multiples of 2^-j (12.5 of 0.125 at d = 2)
            for (int m = -301; m <= 301; m += 2) values.push_back(std::ldexp(m, -j));
        for (double big : {0x1p40, 0x1p40 + 0.5, 1e12 + 0.5, 4503599627370495.5, 1e15, 1e22, 1e300})
            values.insert(values.end(), {big, -big, big * scale});
        for (int i = 0; i < 100000; ++i) {
            const double mant = static_cast<double>(next() >> 11) * 0x1p-53;  // [0, 1)
            const int exp = static_cast<int>(next() % 60) - 40;             // 1e-12 .. 1e6
            values.push_back((next() & 1 ? -1 : 1) * std::ldexp(mant, exp));
        }
        for (double v : values) {
            ASSERT_EQ(render_real(v, w, d), printf_real(v, w, d)) << v << " F" << w << "." << d;
            ASSERT_EQ(render_real(v, 6, d), printf_real(v, 6, d)) << v << " F6." << d;
            compared += 2;
        }
    }
    EXPECT_GT(compared, 2000000);
}
