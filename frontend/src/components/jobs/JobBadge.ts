import { h, type FunctionalComponent } from 'vue'
import { BADGE_CLASSES, type BadgeTone } from '../../lib/jobDisplay'

export interface JobBadgeProps {
  text: string
  tone: BadgeTone
}

/** A job's status badge; functional, so that the many rows of a list do not each keep an instance for it. */
const JobBadge: FunctionalComponent<JobBadgeProps> = props => h('span', {
  'class': ['shrink-0 rounded-full px-2 py-0.5 text-[10px] font-medium whitespace-nowrap', BADGE_CLASSES[props.tone]],
  'data-testid': 'job-badge',
}, props.text)
JobBadge.props = ['text', 'tone']

export default JobBadge
