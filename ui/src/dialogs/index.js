// The page's own dialogs by key; each file holds the dialogs of one area.
import { DIALOGS as userDialogs } from "./user.js";
import { DIALOGS as groupDialogs } from "./group.js";
import { DIALOGS as grantDialogs } from "./grant.js";
import { DIALOGS as depotDialogs } from "./depot.js";

export const DIALOGS = { ...userDialogs, ...groupDialogs, ...grantDialogs, ...depotDialogs };
