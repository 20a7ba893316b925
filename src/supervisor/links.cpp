/*
 * Holds the process-wide link table; ResetLinks makes every entry null again.
 */
#include "supervisor/links.h"

namespace orvane {
namespace {
SupervisionLinks g_links;
}

SupervisionLinks& Links() {
    return g_links;
}

void ResetLinks() {
    g_links = SupervisionLinks{};
}

}  // namespace orvane
