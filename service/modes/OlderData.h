#pragma once
// Data an older service left that the schema's steps carry along (Schema.h). Set up before the
// first database opens.
void registerOlderDataUpgrades();
