// The colours and shapes of the rounds' widgets: the Okabe-Ito palette, which
// readers with any common colour vision deficiency tell apart, and a shape
// or fill of its own for each thing shown, so that no colour is the only sign.
#pragma once

#include <QColor>

namespace roundslook {

inline const QColor kRange(0, 114, 178);        // blue: best to worst
inline const QColor kAverage(0, 0, 0);          // black diamond
inline const QColor kPathLoss(213, 94, 0);      // vermillion, solid: loss that continues
inline const QColor kRouterLoss(230, 159, 0);   // orange, hatched: a router that declines
inline const QColor kUndeterminedLoss(0, 158, 115);  // bluish green, dotted: whose loss is not yet known
inline const QColor kLossStart(0, 0, 0);                 // black bar through the loss band: path loss starts
inline const QColor kSilent(120, 120, 120);     // grey cross, hatched band: no answer at all
inline const QColor kPathChange(204, 121, 167); // reddish purple, dashed line and triangle
inline const QColor kGrid(224, 224, 224);

}  // namespace roundslook
