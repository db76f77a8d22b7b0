// The Activity page: how the channel lives, from what the keeper's store
// records: users and lines per hour (24 h) and per day (30 days), joins and
// leaves, the keeper's actions by kind and the busiest chatters.
import { $, el, exactTime, showResult } from './dom.js';
import { get } from './api.js';
import { columns, bars } from './charts.js';

const hourLabel = (d) => String(d.getHours()).padStart(2, '0') + ':00';
const dayLabel = (d) => d.toLocaleDateString(undefined, { day: 'numeric', month: 'short' });

function when(bucket) {
  const t = Date.parse(bucket.start || bucket.at || bucket.hour || bucket.day || '');
  return Number.isNaN(t) ? null : new Date(t);
}

function field(list, name) { return list.map((b) => Number(b[name] || 0)); }

function pairs(value, key, count) {
  if (Array.isArray(value)) return value.map((v) => ({ label: String(v[key] ?? ''), value: Number(v[count] || 0) }));
  if (value && typeof value === 'object') return Object.entries(value).map(([k, v]) => ({ label: k, value: Number(v || 0) }));
  return [];
}

export async function loadActivity() {
  let a;
  try { a = await get('/api/activity'); } catch (e) {
    if (e.status === 409) { $('activity-off').hidden = false; $('activity-on').hidden = true; return; }
    showResult($('activity-error'), false, e.message);
    return;
  }
  const on = a.enabled !== false;
  $('activity-off').hidden = on;
  $('activity-on').hidden = !on;
  showResult($('activity-error'), true, '');
  if (!on) return;
  const hours = a.hours || [];
  const days = a.days || [];
  const hourDates = hours.map(when);
  const dayDates = days.map(when);
  const hl = hourDates.map((d, i) => (d ? hourLabel(d) : String(i)));
  const dl = dayDates.map((d, i) => (d ? dayLabel(d) : String(i)));
  const hourDetail = (i) => (hourDates[i] ? exactTime(hourDates[i]).replace(/:\d\d$/, '') : hl[i]);
  const dayDetail = (i) => (dayDates[i] ? dayDates[i].toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' }) : dl[i]);
  $('charts-hours').replaceChildren(
    columns({ id: 'chart-hour-users', title: 'Users in the channel, per hour', labels: hl, detail: hourDetail,
      series: [{ name: 'users', values: field(hours, 'users') }] }),
    columns({ id: 'chart-hour-lines', title: 'Lines said, per hour', labels: hl, detail: hourDetail,
      series: [{ name: 'lines', values: field(hours, 'lines') }] }),
    columns({ id: 'chart-hour-joins', title: 'Joins and leaves, per hour', labels: hl, detail: hourDetail,
      series: [{ name: 'joins', values: field(hours, 'joins') }, { name: 'leaves', values: field(hours, 'leaves'), second: true }] }));
  $('charts-days').replaceChildren(
    columns({ id: 'chart-day-users', title: 'Users in the channel, per day', labels: dl, detail: dayDetail,
      series: [{ name: 'users', values: field(days, 'users') }] }),
    columns({ id: 'chart-day-lines', title: 'Lines said, per day', labels: dl, detail: dayDetail,
      series: [{ name: 'lines', values: field(days, 'lines') }] }),
    columns({ id: 'chart-day-joins', title: 'Joins and leaves, per day', labels: dl, detail: dayDetail,
      series: [{ name: 'joins', values: field(days, 'joins') }, { name: 'leaves', values: field(days, 'leaves'), second: true }] }));
  $('charts-other').replaceChildren(
    bars({ id: 'chart-actions', title: "The keeper's actions by kind (30 days)", items: pairs(a.actions, 'kind', 'count') }),
    bars({ id: 'chart-chatters', title: 'The busiest chatters (30 days)', unit: 'lines', items: pairs(a.chatters, 'name', 'lines') }));
  $('activity-updated').textContent = 'as of ' + exactTime(new Date());
  $('activity-updated').appendChild(el('span'));
}
