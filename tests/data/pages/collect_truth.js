// Run in the sheet that holds every test page in an iframe: measures each option's text, line by
// line as the browser laid it out, and its control, in CSS pixels of its page, and writes the result
// as JSON into the sheet's element "truth" (read back from the dumped DOM).
function visualLines(doc, el) {
  const out = [];
  let cur = null;
  const walker = doc.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  const range = doc.createRange();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (let i = 0; i < node.data.length; ++i) {
      const ch = node.data[i];
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const r = range.getBoundingClientRect();
      if (/\s/.test(ch)) {
        if (cur) cur.text += ' ';
        continue;
      }
      if (!cur || r.top > cur.box[1] + (cur.box[3] - cur.box[1]) / 2) {
        cur = {text: '', box: [r.left, r.top, r.right, r.bottom]};
        out.push(cur);
      }
      cur.text += ch;
      cur.box = [Math.min(cur.box[0], r.left), Math.min(cur.box[1], r.top), Math.max(cur.box[2], r.right),
                 Math.max(cur.box[3], r.bottom)];
    }
  }
  for (const l of out) l.text = l.text.trim().replace(/\s+/g, ' ');
  return out;
}
window.addEventListener('load', () => {
  const pages = [];
  for (const frame of document.querySelectorAll('iframe')) {
    const doc = frame.contentDocument;
    const opts = [];
    for (const opt of doc.querySelectorAll('.opt')) {
      const t = opt.querySelector('.t');
      const input = opt.querySelector('input');
      const c = input ? input.getBoundingClientRect() : null;
      opts.push({text: t.textContent.trim().replace(/\s+/g, ' '), lines: visualLines(doc, t),
                 control: c ? [c.left, c.top, c.right, c.bottom] : null});
    }
    pages.push({name: frame.dataset.name, options: opts});
  }
  const out = document.createElement('script');
  out.type = 'application/json';
  out.id = 'truth';
  out.textContent = JSON.stringify(pages);
  document.body.appendChild(out);
});
