#include "stop_signals.h"

#include <csignal>
#include <signal.h>

namespace vboard {
namespace {

constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
volatile std::sig_atomic_t g_caught = 0;
struct sigaction g_before[sizeof signals / sizeof signals[0]];

void on_signal(int sig)
{
    if (g_caught == 0)
        g_caught = sig;
}

}  // namespace

stop_signals::stop_signals()
{
    g_caught = 0;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // a write the signal lands in carries on, so stdout shows no false error
    for (std::size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i)
        sigaction(signals[i], &sa, &g_before[i]);
}

stop_signals::~stop_signals()
{
    for (std::size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i)
        sigaction(signals[i], &g_before[i], nullptr);
}

int stop_signals::caught() const
{
    return g_caught;
}

}  // namespace vboard
