#ifndef VARNIX_ELEVATEDLINKSAFE_H
#define VARNIX_ELEVATEDLINKSAFE_H

namespace Varnix {

// The link-safe file steps (platform/linksafe.h) that this process may not
// make for want of rights go to the elevated server while its client is
// active, which makes them with the same checks; and the elevated server of
// this process makes them for its clients.
void registerElevatedLinkSafeSteps();

} // namespace Varnix

#endif // VARNIX_ELEVATEDLINKSAFE_H
