// The page's own dialogs by key; each file holds the dialogs of one area. A dialog is { body,
// wide }: its component, and whether it takes the wider box.
import { DIALOGS as userDialogs } from "./user.js";
import { DIALOGS as groupDialogs } from "./group.js";
import { DIALOGS as grantDialogs } from "./grant.js";
import { DIALOGS as depotDialogs } from "./depot.js";

export const DIALOGS = { ...userDialogs, ...groupDialogs, ...grantDialogs, ...depotDialogs };
