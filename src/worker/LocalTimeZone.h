#pragma once
// While TZ is unset, the C library checks the zone file again (a stat) on
// every local-time conversion; a listing converts two per item row, which
// cost more than reading the row. Naming the same default zone file in TZ
// lets it read the file once. Qt reads this value as "the default zone" as
// well. A TZ the user set is left alone.
//
// Call once at start-up, before other threads run (it changes the
// environment).
void pinLocalTimeZone();
