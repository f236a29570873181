#pragma once
// Which deviations mean something for a voltage channel. A channel's
// deviations are in volts, divided by nothing; a time deviation integrates
// the readings into a phase, seconds for a frequency and volt-seconds for a
// voltage, which nobody reads. Every kind is named in a switch without a
// default: a kind added later draws the compiler's warning here until it
// is put on one side.
#include "stability/Deviations.h"
#include "stability/LongTerm.h"

constexpr bool ForAChannel(TDeviationKind kind)
{
    switch (kind) {
    case TDeviationKind::Adev:
    case TDeviationKind::Oadev:
    case TDeviationKind::Mdev:
    case TDeviationKind::Hdev:
    case TDeviationKind::Ohdev:
        return true;
    case TDeviationKind::Tdev:
        return false;
    }
    return false;
}

constexpr bool ForAChannel(TLongTermKind kind)
{
    switch (kind) {
    case TLongTermKind::Totdev:
    case TLongTermKind::Mtotdev:
    case TLongTermKind::Htotdev:
    case TLongTermKind::Theo1:
        return true;
    case TLongTermKind::Ttotdev:
    case TLongTermKind::Mtie:
    case TLongTermKind::TieRms:
        return false;
    }
    return false;
}
