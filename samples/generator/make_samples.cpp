// Writes the sample capture and SatNOGS export: tq3-make-samples OUTPUT_DIRECTORY
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "samples/generator/frame_synth.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tq3-make-samples OUTPUT_DIRECTORY\n";
        return 2;
    }
    const std::string directory = argv[1];
    constexpr std::uint64_t kStart = 1644064496045; // 2022-02-05 12:34:56.045 UTC
    const auto capture = tq3::synth::kissCapture(60, kStart);
    std::ofstream(directory + "/2022-02-05_tq3.kss", std::ios::binary)
        .write(reinterpret_cast<const char*>(capture.data()), static_cast<std::streamsize>(capture.size()));
    const auto exportText = tq3::synth::satnogsExport(40, kStart + 3'600'000);
    std::ofstream(directory + "/satnogs_tq3.csv", std::ios::binary) << exportText;
    return 0;
}
