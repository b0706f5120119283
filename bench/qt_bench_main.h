/*
 * Defines one macro that expands to a whole main(): it sets the Qt platform only when
 * QT_QPA_PLATFORM is unset or empty, builds a QApplication, runs the selected benchmarks and
 * returns 0.
 */
#pragma once
// main() for benchmarks that need a QApplication (offscreen unless a platform is chosen).

#include <QApplication>
#include <benchmark/benchmark.h>

// The QApplication is built before benchmark::Initialize, so it removes Qt's own options from argc
// and argv first, and it lives through every benchmark run.
#define TQ3_QT_BENCHMARK_MAIN()                                                                    \
    int main(int argc, char** argv) {                                                              \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                        \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                               \
        QApplication application(argc, argv);                                                      \
        benchmark::Initialize(&argc, argv);                                                        \
        benchmark::RunSpecifiedBenchmarks();                                                       \
        benchmark::Shutdown();                                                                     \
        return 0;                                                                                  \
    }
