// The one setting of the page. sourceUrl: the web address under which the repository's
// folders can be browsed, without a trailing slash (for example the folder view of the main
// branch on the course's Git host); the page links "device/" to sourceUrl + "/device".
// Empty: the page names the folders without linking them. `make web WEB_SOURCE_URL=...`
// fills it in; after copying build/web/ elsewhere, edit it there.
export const sourceUrl = "";
