// Writes our sample data.
//   tq3-make-samples DIRECTORY                 the sample capture and SatNOGS export
//   tq3-make-samples --capture FRAMES FILE     a capture of FRAMES telemetry frames
//   tq3-make-samples --satnogs LINES FILE      a SatNOGS export of LINES frames
#include <fstream>
#include <iostream>
#include <string>

#include "samples/generator/frame_synth.h"

namespace {
constexpr std::uint64_t kStart = 1644064496045; // 2022-02-05 12:34:56.045 UTC

template <typename Bytes> bool writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}
} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--capture") {
        const auto capture = tq3::synth::kissCapture(std::stoi(argv[2]), kStart, 10);
        return writeFile(argv[3], capture) ? 0 : 1;
    }
    if (argc == 4 && std::string(argv[1]) == "--satnogs")
        return writeFile(argv[3], tq3::synth::satnogsExport(std::stoi(argv[2]), kStart)) ? 0 : 1;
    if (argc != 2) {
        std::cerr
            << "usage: tq3-make-samples DIRECTORY | --capture FRAMES FILE | --satnogs LINES FILE\n";
        return 2;
    }
    const std::string directory = argv[1];
    const bool ok =
        writeFile(directory + "/2022-02-05_tq3.kss", tq3::synth::kissCapture(60, kStart)) &&
        writeFile(directory + "/satnogs_tq3.csv",
                  tq3::synth::satnogsExport(40, kStart + 3'600'000));
    return ok ? 0 : 1;
}
