#pragma once
// What a site declares for its own serving in files at its root.

namespace tovamere::site {

struct SiteRules {};

}  // namespace tovamere::site
