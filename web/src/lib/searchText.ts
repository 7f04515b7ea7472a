/**
 * The most characters a search box takes: the core looks for at most 2,048 characters of a search
 * (base/search_text.hpp), enough for a whole URL, and a box that stops there shows the text searched.
 */
export const SEARCH_TEXT_MAX_LENGTH = 2048;
