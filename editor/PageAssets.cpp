/*
 * Gathers the embedded page HTML and its two scripts, each paired with its size in bytes.
 */
#include "PageSession.h"

#include "DazivePageData.h"

namespace dazive {

PageAssets pageAssets()
{
    using namespace DazivePageData;
    return {{index_html, static_cast<size_t>(index_htmlSize)},
            {bridge_js, static_cast<size_t>(bridge_jsSize)},
            {link_shim_js, static_cast<size_t>(link_shim_jsSize)}};
}

} // namespace dazive
