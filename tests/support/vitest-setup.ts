import 'fake-indexeddb/auto';
import { drawPagesApart } from '$lib/utils/pdf/drawingDocument';

// jsdom draws nothing: tests give the canvases they pass fake contexts, and
// pages drawn for a frame's document would reach canvases without them.
drawPagesApart(false);
