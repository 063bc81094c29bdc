// Diagnostic output, the process-wide switches and fatal errors.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace rankgroups {

// Narrate every step of the sampler on standard output.
extern bool verbose;
// Time the term updates inside node flips.
extern bool timing;

// Seconds between two system-clock readings.
inline double seconds_between(std::chrono::system_clock::time_point start,
                              std::chrono::system_clock::time_point end) {
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) /
           1e9;
}

// One message line: the string, a newline and a flush.
void print(const std::string& line);
void print(int value);
void print(double value);
void print(std::vector<int> values);
void print(std::vector<double> values);
void print(std::vector<std::vector<int>> rows);
void print(std::vector<std::vector<double>> rows);
void print_node(std::size_t i);

// Every integer followed by one space ("%d "), then the line is ended.
void print_int_sequence(const std::vector<int>& values);

// A double in fixed notation with six decimals, as messages show numbers.
inline std::string fixed(double value) { return std::to_string(value); }

// The shortest text that reads back as the same double, for error messages
// about a user's value ("1.0000001", not "1").
std::string shortest(double value);

// Writes the message (standard error, or standard output when asked) and ends
// the whole process with exit status 1.  Used only for internal faults and
// for native callers that break a documented precondition.
//
// On a thread where a FatalErrorsThrow is alive it throws FatalCheckError
// with the same message instead and writes nothing: a call that came from
// Python must not end the interpreter.
[[noreturn]] void fatal_error(const std::string& message, bool to_stdout = false);

// The exception that fatal_error throws on a thread that asked for one.  Its
// message is the report that would otherwise have been printed, for the
// bookkeeping check "Error: <term> does not match the actual value.\n<term>:
// <cached>, <term>_actual: <recomputed>\n".
class FatalCheckError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// While an object of this class lives, fatal_error on the thread that made it
// throws instead of ending the process.  Scoped, and restores the previous
// setting, so that native callers on the same thread keep the exit.
class FatalErrorsThrow {
public:
    explicit FatalErrorsThrow(bool on = true);
    ~FatalErrorsThrow();
    FatalErrorsThrow(const FatalErrorsThrow&) = delete;
    FatalErrorsThrow& operator=(const FatalErrorsThrow&) = delete;

private:
    bool before_;
};

// Whether fatal_error throws on the calling thread.
bool fatal_errors_throw();

}  // namespace rankgroups
