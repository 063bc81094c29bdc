/*
 * Sends messages through two output routes, iostreams and C stdio, and flushes one before writing
 * to the other so that lines come out in call order. Fatal errors either end the process or throw,
 * depending on a per-thread flag that a scoped guard sets and puts back.
 */
#include "numerics/diagnostic_output.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace rankgroups {

bool verbose = false;
bool timing = true;

void print(const std::string& line) {
    std::fflush(stdout);  // keep printf-style and stream output in order
    std::cout << line << std::endl;
}

void print(int value) {
    std::fflush(stdout);
    std::cout << value << std::endl;
}

void print(double value) {
    std::fflush(stdout);
    std::cout << value << std::endl;
}

// An empty vector still gives a bare newline. Unlike the scalar overloads, this one does not flush
// after writing.
void print(std::vector<int> values) {
    std::fflush(stdout);
    for (int v : values) std::cout << v << ' ';
    std::cout << '\n';
}

void print(std::vector<double> values) {
    std::fflush(stdout);
    for (double v : values) std::cout << v << ' ';
    std::cout << '\n';
}

void print(std::vector<std::vector<int>> rows) {
    std::fflush(stdout);
    for (const auto& row : rows) {
        for (int v : row) std::cout << v << ' ';
        std::cout << '\n';
    }
}

void print(std::vector<std::vector<double>> rows) {
    std::fflush(stdout);
    for (const auto& row : rows) {
        for (double v : row) std::cout << v << ' ';
        std::cout << '\n';
    }
}

void print_node(std::size_t i) {
    std::cout.flush();
    std::printf("Node %zu\n", i);
}

void print_int_sequence(const std::vector<int>& values) {
    std::cout.flush();
    for (int v : values) std::printf("%d ", v);
    // The flush inside print pushes out the numbers written by printf before the stream adds the
    // newline.
    print(std::string());
}

std::string shortest(double value) {
    // The longest result takes 24 characters, as in -2.2250738585072014e-308. to_chars writes no
    // terminator, so the end pointer sets the length.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

namespace {
// Starts false on every new thread, so a guard does not cover workers started under it.
thread_local bool throw_fatal_errors = false;
}  // namespace

// before_ is read before the flag changes, so nested guards unwind to the outer setting.
FatalErrorsThrow::FatalErrorsThrow(bool on) : before_(throw_fatal_errors) { throw_fatal_errors = on; }
FatalErrorsThrow::~FatalErrorsThrow() { throw_fatal_errors = before_; }
bool fatal_errors_throw() { return throw_fatal_errors; }

void fatal_error(const std::string& message, bool to_stdout) {
    if (throw_fatal_errors) throw FatalCheckError(message);
    // _Exit need not flush buffers, so pending output is written out here.
    std::cout.flush();
    std::fflush(stdout);
    if (to_stdout) {
        std::fputs(message.c_str(), stdout);
        std::fflush(stdout);
    } else {
        std::fputs(message.c_str(), stderr);
        std::fflush(stderr);
    }
    // _Exit: other threads may be running; no destructors or atexit handlers.
    std::_Exit(1);
}

}  // namespace rankgroups
