// libFuzzer target for the record layer: an arbitrary template, written with
// a few values and read from arbitrary text, must either work or be refused
// with the layer's own exceptions; never crash, hang or read out of bounds.
//
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKRENO_FUZZ=ON
//   cmake --build build-fuzz --target fuzz_record && build-fuzz/fuzz_record -max_total_time=60
#include <cstdint>
#include <stdexcept>
#include <string>

#include "recordio/record.h"

using namespace kreno::recordio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    std::size_t cut = in.find('\n');
    std::string tmpl = in.substr(0, cut);
    std::string text = cut == std::string::npos ? std::string() : in.substr(cut + 1);
    try {
        Format fmt(tmpl);
        Word w{'A', 'B', 'C', 'D'};
        render(fmt, {1, -12345, 2.5f, -0.0f, 1e30, w});
        int i = 0;
        float f = 0;
        double d = 0;
        Word t{};
        // Once bare, once with a named card (the message with the marker
        // line and the causes read from the card).
        static constexpr const char* fields[] = {"A", "B"};
        for (const Card& card : {Card{}, Card{"card 1", fields, "hint"}}) {
            Units io;
            io.attach_text(5, text, "fuzz");
            try {
                io.read(5, fmt, {&i, &f, &d, &t, &i, &f}, card);
            } catch (const IoError&) {
            }
        }
    } catch (const std::invalid_argument&) {
    } catch (const IoError&) {
    }
    return 0;
}
